/*
 * The program's version text and name as compile-time constants.
 */
#pragma once

namespace quillmere::base {
inline constexpr const char* VERSION = "1.1.2";
inline constexpr const char* APP_NAME = "Quillmere";
}  // namespace quillmere::base
