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
# The programs the tests start; building the tests builds them. The tools
# are defined by now, and some exist only in one of the builds.
foreach(helper IN ITEMS kelvo-gateway-launcher fake-gateway tool-standin service-standin planted-dll)
  if(TARGET ${helper})
    add_dependencies(kelvo_tests ${helper})
  endif()
endforeach()
# The Windows tests put their test CA in the machine's root store.
if(WIN32)
  target_link_libraries(kelvo_tests PRIVATE crypt32)
endif()
if(NOT WIN32)
  find_library(HTTPLIB_LIB cpp-httplib REQUIRED)
  target_link_libraries(kelvo_tests PRIVATE ${HTTPLIB_LIB})
endif()
kelvo_warnings(kelvo_tests)
if(NOT WIN32)
  # ctest starts the program once per test: without load-time relocations of
  # its sanitized code each start costs about half the processor time.
  target_link_options(kelvo_tests PRIVATE -no-pie)
endif()
# The build folder (programs the tests start) and the source folder (test
# keys, scripts) as macros, for the files that name them only: in any other
# file these absolute paths would make every compile of a fresh checkout
# miss the compiler cache.
foreach(file IN LISTS KELVO_ALL_TESTS KELVO_TEST_SUPPORT)
  file(STRINGS ${file} names_folders REGEX "KELVO_(BIN|SOURCE)_DIR" LIMIT_COUNT 1)
  if(names_folders)
    set_property(SOURCE ${file} APPEND PROPERTY COMPILE_DEFINITIONS
                 KELVO_BIN_DIR="${CMAKE_BINARY_DIR}" KELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endif()
endforeach()
# Every test of the program is a ctest entry of its own, so that a failure or
# a time-out names one test and a skip shows as a skip. The list is read from
# the program itself when ctest starts (under Wine that needs the prefix of
# the run, which exists only then).
include(GoogleTest)
set(kelvo_test_properties SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
if(KELVO_SANITIZE)
  # The programs the tests start inherit this too; the report of the
  # suppressions used stays off the standard error that tests compare.
  list(APPEND kelvo_test_properties ENVIRONMENT
       "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
endif()
if(WIN32)
  # Under Wine the tests run side by side, except those that use what the
  # whole prefix shares: the service manager and the KelvoGateway service,
  # the installed-apps and event-source keys, the installation and ProgramData folders, the
  # stand-ins put in the system folder, the machine's root certificate store
  # (a test CA added there changes what the unknown-CA checks see), the
  # launcher's own "serviço: ..." reports that read the service's state, and
  # the console runs that a registered KelvoGateway service refuses. A
  # test suite that touches any of these goes on this gtest filter.
  set(KELVO_MACHINE_TESTS
      "ServiceWindows.*:ReplaceServiceWithin.*:ServiceInstallTest.*:MachineBase.*:UninstallEntry.*:InstallCli.*:Cli.*:GatewayCli.*:RunCommandTest.*:RunWithInstalledService.*:HttpTransportTest.CertificatesAreChecked:ClientSiteTest.RedirectToHttpsIsFollowed:EventLogSource.*:PlantedDll.*")
  gtest_discover_tests(kelvo_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    TEST_FILTER "${KELVO_MACHINE_TESTS}"
    PROPERTIES ${kelvo_test_properties} RESOURCE_LOCK kelvo_wine_machine)
  gtest_discover_tests(kelvo_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    TEST_FILTER "-${KELVO_MACHINE_TESTS}"
    PROPERTIES ${kelvo_test_properties})
else()
  gtest_discover_tests(kelvo_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ${kelvo_test_properties})
endif()

# ThreadSanitizer run of the threaded code (transports, client,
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
  # Signed fixture releases come from the release tool's own library.
  get_property(tsan_publish GLOBAL PROPERTY kelvo_release_sources)
  add_library(kelvo_tsan_publish STATIC ${tsan_publish})
  target_include_directories(kelvo_tsan_publish PUBLIC ${CMAKE_SOURCE_DIR}/tools)
  target_link_libraries(kelvo_tsan_publish PUBLIC kelvo_tsan_core)
  # Test files below src/, without "_test.cpp"; a name that matches no file
  # stops the configuration instead of leaving its code unchecked.
  set(tsan_names site/client_streaming site/client fetch/download trust/hash_stream
                 net/http_transport fetch/install fetch/install_reuse fetch/part_sink process/process supervisor/child
                 supervisor/supervisor)
  set(tsan_tests "")
  foreach(name IN LISTS tsan_names)
    set(file ${CMAKE_SOURCE_DIR}/src/${name}_test.cpp)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "teste do ThreadSanitizer não existe: src/${name}_test.cpp")
    endif()
    list(APPEND tsan_tests ${file})
  endforeach()
  add_executable(kelvo_tsan_tests ${tsan_tests} ${KELVO_TEST_SUPPORT})
  target_include_directories(kelvo_tsan_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(kelvo_tsan_tests PRIVATE kelvo_tsan_publish ${KELVO_GTEST} ${HTTPLIB_LIB})
  kelvo_warnings(kelvo_tsan_tests)
endif()
