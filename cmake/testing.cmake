enable_testing()

if(WIN32)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(KELVO_GTEST gtest gmock)
else()
  find_package(GTest REQUIRED)
  set(KELVO_GTEST GTest::gtest GTest::gmock)
endif()

kelvo_collect_sources(KELVO_TEST_SUPPORT KELVO_TESTS_TREE ${CMAKE_SOURCE_DIR}/tests)
list(APPEND KELVO_ALL_TESTS ${KELVO_CORE_TESTS} ${KELVO_TESTS_TREE})

add_executable(kelvo_tests ${KELVO_ALL_TESTS} ${KELVO_TEST_SUPPORT})
target_include_directories(kelvo_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kelvo_tests PRIVATE kelvo_core ${KELVO_GTEST})
# The Windows tests put their test CA in the machine's root store.
if(WIN32)
  target_link_libraries(kelvo_tests PRIVATE crypt32)
endif()
if(NOT WIN32)
  find_library(HTTPLIB_LIB cpp-httplib REQUIRED)
  target_link_libraries(kelvo_tests PRIVATE ${HTTPLIB_LIB})
endif()
kelvo_warnings(kelvo_tests)
# Programs the tests start, found next to the test binary.
target_compile_definitions(kelvo_tests PRIVATE
  KELVO_BIN_DIR="${CMAKE_BINARY_DIR}"
  KELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_test(NAME kelvo_tests COMMAND kelvo_tests)
if(KELVO_SANITIZE)
  # The programs the tests start inherit this too.
  set_tests_properties(kelvo_tests PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
endif()

# ThreadSanitizer run of the threaded code (context, transports, client,
# downloads, installation, the process layer, the gateway child and the
# supervisor's event loop), at -O1 so that CI can afford it. The programs the
# tests start (fake gateway, launcher) come from KELVO_TEST_PROGRAM_DIR, the
# native build, so only the library and these tests are built again.
# Configure with -DKELVO_TSAN=ON and build kelvo_tsan_tests.
if(KELVO_TSAN)
  add_library(kelvo_tsan_core STATIC ${KELVO_CORE_SOURCES})
  target_include_directories(kelvo_tsan_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(kelvo_tsan_core PUBLIC kelvo_deps)
  kelvo_warnings(kelvo_tsan_core)
  # Signed fixture releases come from the release tool's publishing code.
  add_library(kelvo_tsan_publish STATIC ${CMAKE_SOURCE_DIR}/tools/kelvo-release/part_writer.cpp
                                        ${CMAKE_SOURCE_DIR}/tools/kelvo-release/publish.cpp)
  target_include_directories(kelvo_tsan_publish PUBLIC ${CMAKE_SOURCE_DIR}/tools)
  target_link_libraries(kelvo_tsan_publish PUBLIC kelvo_tsan_core)
  set(tsan_tests ${KELVO_CORE_TESTS})
  list(FILTER tsan_tests INCLUDE REGEX
       "/src/(base/context|update/(body_pieces|client|download|download_files|download_stream|http_transport|install|install_reuse|part_sink)|platform/process|launcher/supervisor/(child|supervisor))_test\\.cpp$")
  add_executable(kelvo_tsan_tests ${tsan_tests} ${KELVO_TEST_SUPPORT})
  target_include_directories(kelvo_tsan_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(kelvo_tsan_tests PRIVATE kelvo_tsan_publish ${KELVO_GTEST} ${HTTPLIB_LIB})
  target_compile_definitions(kelvo_tsan_tests PRIVATE
    KELVO_BIN_DIR="${CMAKE_BINARY_DIR}" KELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  kelvo_warnings(kelvo_tsan_tests)
endif()
