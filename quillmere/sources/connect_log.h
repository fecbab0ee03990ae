#pragma once
// The connect log (logs/connect.log in the data folder): one line per step
// of a sign-in or of a request an adapter wants traceable, for the student
// to send when a school will not connect. Every line passes through
// redact_secrets first, so the file never holds a token, a cookie value, a
// key, a secret or a password.
#include <filesystem>
#include <string>
#include <string_view>

#include "quillmere/platform/clock.h"

namespace quillmere::sources {

// `text` on one line with anything that looks like a secret replaced by
// "[hidden]": the value after Bearer/Basic/OAuth, a whole Cookie, Set-Cookie
// or Authorization header, the value of a name=value or "name": value pair
// whose name speaks of a token, key, secret, password, session, signature,
// nonce or CSRF/XSRF, and long runs of letters and digits that read as a
// token. Host names, paths and user names stay.
std::string redact_secrets(std::string_view text);

// "YYYY-MM-DD HH:MM:SS  [type] note" in the machine's local time, without the line feed.
std::string connect_log_line(platform::TimePoint when, std::string_view type, std::string_view note);

class ConnectLog {
 public:
  ConnectLog(std::filesystem::path data_dir, const platform::Clock& clock);

  // Appends one whole line (the folder is made when missing) and echoes it
  // to standard output; a log that cannot be written is passed over.
  void append(std::string_view type, std::string_view note) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  const platform::Clock* clock_;
};

}  // namespace quillmere::sources
