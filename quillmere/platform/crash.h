#pragma once
// What a crash report says about where it happened: the type of the
// exception being handled and the calling stack.
#include <string>

namespace quillmere::platform {

// The demangled type of the exception being handled, "error" outside a handler.
std::string exception_type_name();

// The calling stack, one indented frame a line.
std::string stack_trace();

}  // namespace quillmere::platform
