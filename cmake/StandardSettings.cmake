# Compile settings shared by every target, linked privately.
add_library(quillmere_settings INTERFACE)
target_compile_options(quillmere_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(QUILLMERE_WERROR)
  target_compile_options(quillmere_settings INTERFACE -Werror)
endif()

if(QUILLMERE_SANITIZE)
  string(REPLACE ";" "," _san "${QUILLMERE_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_san})
endif()
