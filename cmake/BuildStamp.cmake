# quillmere/data/_build.txt holds the UTC time this copy was built, so two
# builds of one version can be told apart. Rewritten on every build.
add_custom_target(quillmere_build_stamp ALL
  COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_SOURCE_DIR}/quillmere/data/_build.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildStamp.cmake
  COMMENT "Writing the build stamp")
