#pragma once
// Digests, randomness and encodings, on OpenSSL.
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::base {

std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
// `bytes` random bytes from the system's CSPRNG, as lower-case hex.
std::string random_hex(size_t bytes);
// A random version-4 UUID in its canonical 36-character form.
std::string uuid4();
std::string base64_encode(std::string_view data);
// Strict: only the standard alphabet with correct padding; nullopt otherwise.
std::optional<std::string> base64_decode(std::string_view text);
// Compares without leaking where the first difference is.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace quillmere::base
