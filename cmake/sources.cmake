# Sources are found by name so that adding a file needs no build edit:
#   name_windows.cpp / name_windows_test.cpp  only in the Windows build
#   name_posix.cpp   / name_posix_test.cpp    only in the native build
#   *_test.cpp                                 go to the test program
function(kelvo_collect_sources out_sources out_tests dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(WIN32)
    list(FILTER all EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER all EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  list(FILTER all EXCLUDE REGEX "_test\\.cpp$")
  set(${out_sources} ${all} PARENT_SCOPE)
  set(${out_tests} ${tests} PARENT_SCOPE)
endfunction()
