# build_stamp.txt, beside the program in the build folder, holds the UTC time
# this copy was built, so two builds of one version can be told apart and
# /api/health names the build that runs. Rewritten on every build.
add_custom_target(quillmere_build_stamp ALL
  COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_BINARY_DIR}/build_stamp.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildStamp.cmake
  COMMENT "Writing the build stamp")
