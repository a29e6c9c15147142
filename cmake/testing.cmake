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
