#include "quillmere/sources/connect_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "quillmere/base/text.h"

namespace quillmere::sources {
namespace {

constexpr std::string_view HIDDEN = "[hidden]";

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_name_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }
bool is_token_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '~' || c == '+' || c == '=' || c == '%'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A name whose value is a secret.
bool secret_name(std::string_view lower) {
  static constexpr std::array<std::string_view, 13> PARTS = {
      "token", "secret", "password", "passwd", "key", "session", "cookie",
      "signature", "nonce", "csrf", "xsrf", "credential", "authorization"};
  for (auto part : PARTS)
    if (lower.find(part) != std::string_view::npos) return true;
  // Short names only whole ("author" is not "auth"); "code" is an OAuth grant.
  static constexpr std::array<std::string_view, 7> WHOLE = {"auth", "x-auth", "pwd", "pw", "pass", "sid", "code"};
  for (auto name : WHOLE)
    if (lower == name) return true;
  return false;
}

// Names whose value runs to the end of the line (several pairs of their own).
bool whole_line_name(std::string_view lower) {
  return lower.find("cookie") != std::string_view::npos || lower == "authorization" ||
         lower == "proxy-authorization";
}

bool scheme_word(std::string_view lower) { return lower == "bearer" || lower == "basic" || lower == "oauth"; }

// A run long enough and mixed enough to be a token rather than a word.
bool looks_like_token(std::string_view run) {
  if (run.size() < 24) return false;
  bool digit = false, letter = false;
  for (char c : run) {
    digit = digit || std::isdigit(static_cast<unsigned char>(c));
    letter = letter || std::isalpha(static_cast<unsigned char>(c));
  }
  return digit && letter;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  // One line: a line break in a school's text must not forge a line of its own.
  std::string in(text);
  for (char& c : in)
    if (c == '\n' || c == '\r') c = ' ';
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    bool starts_word = is_name_char(in[i]) && (i == 0 || !is_name_char(in[i - 1]));
    if (!starts_word) {
      out += in[i++];
      continue;
    }
    size_t end = i;
    while (end < in.size() && is_name_char(in[end])) ++end;
    std::string_view word(in.data() + i, end - i);
    std::string lower = base::ascii_lower(word);

    if (scheme_word(lower) && end < in.size() && is_blank(in[end])) {
      size_t v = end;
      while (v < in.size() && is_blank(in[v])) ++v;
      // OAuth 1.0 parameters follow as pairs, handled below; a bearer or basic value is hidden whole.
      if (lower != "oauth" && v < in.size() && in[v] != '[') {
        size_t v_end = v;
        while (v_end < in.size() && !is_blank(in[v_end]) && in[v_end] != '"' && in[v_end] != '\'' && in[v_end] != ',')
          ++v_end;
        out.append(in, i, v - i);
        out += HIDDEN;
        i = v_end;
        continue;
      }
    }

    if (secret_name(lower)) {
      size_t v = end;
      if (v < in.size() && (in[v] == '"' || in[v] == '\'')) ++v;  // the closing quote of a JSON key
      while (v < in.size() && is_blank(in[v])) ++v;
      if (v < in.size() && (in[v] == '=' || in[v] == ':')) {
        ++v;
        while (v < in.size() && is_blank(in[v])) ++v;
        size_t v_end = v;
        if (whole_line_name(lower)) {
          v_end = in.size();
        } else if (v < in.size() && (in[v] == '"' || in[v] == '\'')) {
          char quote = in[v++];
          v_end = v;
          while (v_end < in.size() && in[v_end] != quote) ++v_end;
        } else {
          while (v_end < in.size() && !is_blank(in[v_end]) &&
                 std::string_view("&;,\"')>}").find(in[v_end]) == std::string_view::npos)
            ++v_end;
        }
        if (v_end > v) {
          out.append(in, i, v - i);
          out += HIDDEN;
          i = v_end;
          continue;
        }
      }
    }

    // A bare token: the longest run of token characters from here.
    size_t run_end = i;
    while (run_end < in.size() && (is_token_char(in[run_end]) || in[run_end] == '.')) ++run_end;
    std::string_view run(in.data() + i, run_end - i);
    bool hide = false;
    // A dotted run is a host name unless one of its parts reads as a token (a JWT's do).
    for (size_t a = 0; a <= run.size() && !hide;) {
      size_t b = run.find('.', a);
      if (b == std::string_view::npos) b = run.size();
      hide = looks_like_token(run.substr(a, b - a));
      a = b + 1;
    }
    if (hide) {
      out += HIDDEN;
      i = run_end;
      continue;
    }
    out.append(word);
    i = end;
  }
  return out;
}

std::string connect_log_line(platform::TimePoint when, std::string_view type, std::string_view note) {
  std::tm local = platform::local_tm(when);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(stamp) + "  [" + std::string(type) + "] " + redact_secrets(note);
}

ConnectLog::ConnectLog(std::filesystem::path data_dir, const platform::Clock& clock)
    : path_(std::move(data_dir) / "logs" / "connect.log"), clock_(&clock) {}

void ConnectLog::append(std::string_view type, std::string_view note) const {
  std::string line = connect_log_line(clock_->now(), type, note) + "\n";
  std::cout << "[connect] " + line << std::flush;
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  // One write in append mode: two connects at once never interleave within a line.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // the log is a diagnostic aid; a sign-in goes on without it
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;  // a short write loses a diagnostic line, nothing more
  ::close(fd);
}

}  // namespace quillmere::sources
