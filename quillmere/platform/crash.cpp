/*
 * Builds the pieces of a crash report using the C++ ABI's demangler and the glibc backtrace calls:
 * the demangled type of the exception in flight, and the stack of up to 64 frames with readable
 * names.
 */
#include "quillmere/platform/crash.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <typeinfo>

namespace quillmere::platform {

std::string exception_type_name() {
  const std::type_info* t = abi::__cxa_current_exception_type();
  if (!t) return "error";
  int status = 0;
  char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
  // Falls back to the mangled name when demangling fails.
  std::string out = status == 0 && name ? name : t->name();
  std::free(name);
  return out;
}

namespace {

// "program(_ZN4name+0x1f) [0x55d0]" with the mangled name readable; the
// names are there because the programs export their symbols (-rdynamic).
std::string readable_frame(const char* frame) {
  std::string line = frame;
  size_t open = line.find('('), plus = line.find('+', open == std::string::npos ? 0 : open);
  // Frames with no "(", no "+" after it, or an empty name such as "(+0x1f)" are returned
  // unchanged.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status == 0 && name) line.replace(open + 1, mangled.size(), name);
  std::free(name);
  return line;
}

}  // namespace

std::string stack_trace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  // If backtrace_symbols fails, each frame is shown as "?".
  for (int i = 0; i < n; ++i) out += "  " + (names ? readable_frame(names[i]) : std::string("?")) + "\n";
  std::free(names);
  return out;
}

}  // namespace quillmere::platform
