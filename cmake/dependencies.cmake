# Third-party libraries, from the distribution's packages in both builds.
add_library(kelvo_deps INTERFACE)

if(WIN32)
  # Header-only libraries live in /usr/include, which must never shadow MinGW's
  # own headers: expose only the wanted folders through a private include root.
  set(KELVO_HEADER_ROOT ${CMAKE_BINARY_DIR}/third-party-headers)
  file(MAKE_DIRECTORY ${KELVO_HEADER_ROOT})
  file(CREATE_LINK /usr/include/nlohmann ${KELVO_HEADER_ROOT}/nlohmann SYMBOLIC)
  target_include_directories(kelvo_deps SYSTEM INTERFACE ${KELVO_HEADER_ROOT})
  # Only Windows' known DLLs (and ntdll, always loaded) may be imported: the
  # loader looks for any other name beside the program first. WinHTTP and
  # BCrypt are loaded from the system folder at run time
  # (platform/system_dll_windows.h); scripts/release-check.sh checks the
  # release launcher's import table.
  target_link_libraries(kelvo_deps INTERFACE
    gcrypt gpg-error z ws2_32 advapi32 shell32 ole32 ntdll)
  target_link_options(kelvo_deps INTERFACE -static -static-libgcc -static-libstdc++)
else()
  find_package(nlohmann_json 3 REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(CURL REQUIRED)
  find_package(Threads REQUIRED)
  find_library(GCRYPT_LIB gcrypt REQUIRED)
  find_library(GPG_ERROR_LIB gpg-error REQUIRED)
  target_link_libraries(kelvo_deps INTERFACE
    nlohmann_json::nlohmann_json ZLIB::ZLIB CURL::libcurl Threads::Threads
    ${GCRYPT_LIB} ${GPG_ERROR_LIB})
endif()
