#pragma once
// The libraries and system data the program is built from or relies on, for
// the start-up checks and the installation report.
#include <string>
#include <vector>

namespace quillmere::app {

struct Component {
  std::string name;
  std::string version;  // empty when the component reports none
  bool present = true;
  std::string reason;         // why it is missing
  bool needed_to_start = false;
  std::string how_to_fix;     // shown when a needed component is missing
};

std::vector<Component> components();

// The C library the program runs on, e.g. "glibc 2.36", and whether it is new enough.
std::string runtime_version();
bool runtime_supported();

}  // namespace quillmere::app
