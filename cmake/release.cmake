# Product builds (KELVO_RELEASE). Their bytes depend on the sources, the
# compilers and the settings only, never on the folder, the clock or the
# machine: anyone can build a shipped launcher again from its commit and
# compare the SHA-256. The shipped programs are stripped; their symbols and
# debug information go beside them in <program>.debug, which the stripped
# file names (with its checksum) for a debugger.
#
# Source paths in debug information and macros are relative to the checkout
# (build folders live inside it); neither the MinGW linker nor objcopy
# stamps a time in the PE header, and windres writes none in the resources;
# the date of anything else that needs one comes from SOURCE_DATE_EPOCH,
# which scripts/build.sh sets to the commit's time. The native linker's
# build id is a hash of the output, itself reproducible.
if(NOT KELVO_RELEASE)
  function(kelvo_release_strip target)
  endfunction()
  return()
endif()

add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-g;-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>")
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
  find_program(KELVO_OBJCOPY x86_64-w64-mingw32-objcopy REQUIRED)
else()
  find_program(KELVO_OBJCOPY objcopy REQUIRED)
endif()

# Moves the debug information of `target` to <file>.debug beside it and
# strips the file. objcopy stamps the PE header it rewrites with the time
# in SOURCE_DATE_EPOCH, else the current one: 0 keeps it as the linker left
# it, without a time.
function(kelvo_release_strip target)
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${KELVO_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
