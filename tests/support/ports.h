#pragma once
// A port on 127.0.0.1 that was free a moment ago, for starting a child
// program that must be told its port on the command line.
namespace quillmere::testing {

int free_port();

}  // namespace quillmere::testing
