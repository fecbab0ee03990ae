# The core is built as one library per folder of quillmere/, stacked in layer
# order: a folder may only include headers of folders earlier in the list.
# Each library links the one below it, and a build-time check refuses an
# #include that reaches up (check_layers.cmake).
set(QUILLMERE_LAYERS
  base platform settings model store content sources grades cloud ai study practice plan sync connect server app)

string(REPLACE ";" "," _layers "${QUILLMERE_LAYERS}")
add_custom_target(quillmere_layer_check ALL
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}/quillmere -DLAYERS=${_layers}
          -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake
  COMMENT "Checking that includes only go down the layers"
  VERBATIM)

set_property(GLOBAL PROPERTY QUILLMERE_LAYER_BELOW "")

# quillmere_layer(<folder> [SOURCES files...]): the folder's library,
# quillmere_<folder>_lib, on top of the previous layer. A folder with no
# sources yet is an INTERFACE library so the chain stays whole.
function(quillmere_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "SOURCES")
  set(name quillmere_${folder}_lib)
  get_property(below GLOBAL PROPERTY QUILLMERE_LAYER_BELOW)
  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name}
      PUBLIC quillmere_deps_public ${below}
      PRIVATE quillmere_settings quillmere_deps_private)
    add_dependencies(${name} quillmere_layer_check)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE quillmere_deps_public ${below})
  endif()
  set_property(GLOBAL PROPERTY QUILLMERE_LAYER_BELOW ${name})
endfunction()
