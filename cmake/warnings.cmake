option(KELVO_WERROR "Treat warnings in the project's own code as errors" OFF)
option(KELVO_TSAN "Build with ThreadSanitizer (the kelvo_tsan_tests program)" OFF)

function(kelvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(KELVO_WERROR)
    # GCC 12 reports -Wrestrict inside libstdc++'s own string code once it is
    # inlined at -O2 (GCC bug 105329): a warning, never an error.
    target_compile_options(${target} PRIVATE -Werror -Wno-error=restrict)
  endif()
endfunction()

if(KELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KELVO_TSAN)
  add_compile_options(-fsanitize=thread -O1 -g -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
