# Compile settings shared by every target, linked privately.
# Programs export their symbols (-rdynamic), so crash traces name each frame.
set(CMAKE_ENABLE_EXPORTS ON)
add_library(quillmere_settings INTERFACE)
target_compile_options(quillmere_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)
# Sanitizer instrumentation at -O2 makes GCC's flow warnings fire falsely
# inside the standard library (std::regex: maybe-uninitialized), so only the
# plain build turns warnings into errors; it compiles the same sources.
if(QUILLMERE_WERROR AND NOT QUILLMERE_SANITIZE)
  target_compile_options(quillmere_settings INTERFACE -Werror)
endif()

if(QUILLMERE_SANITIZE)
  string(REPLACE ";" "," _san "${QUILLMERE_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_san})
endif()
