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
  std::string out = status == 0 && name ? name : t->name();
  std::free(name);
  return out;
}

std::string stack_trace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string("  ") + (names ? names[i] : "?") + "\n";
  std::free(names);
  return out;
}

}  // namespace quillmere::platform
