# Strict warnings for the project's own targets.
function(quendle_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wsuggest-override -Wvla
    -Wnon-virtual-dtor -Wno-missing-field-initializers)
  if(QUENDLE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
