#pragma once
// One error type per subsystem. Each carries a whole sentence the student can
// act on; the server's error mapper turns them into {"detail": ...} answers.
#include <stdexcept>
#include <string>

namespace quillmere::base {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int status = 400)
      : std::runtime_error(message), status_(status) {}
  // HTTP status an endpoint answers with when it lets this error through.
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// An endpoint's own answer: status and the detail text.
class HttpError : public Error {
 public:
  HttpError(int status, const std::string& detail) : Error(detail, status) {}
};

#define QUILLMERE_ERROR_TYPE(Name, Status)                                  \
  class Name : public Error {                                               \
   public:                                                                  \
    explicit Name(const std::string& message, int status = Status)         \
        : Error(message, status) {}                                         \
  }

QUILLMERE_ERROR_TYPE(AdapterError, 400);
QUILLMERE_ERROR_TYPE(ConnectError, 400);
QUILLMERE_ERROR_TYPE(CloudError, 502);
QUILLMERE_ERROR_TYPE(SocialError, 502);

#undef QUILLMERE_ERROR_TYPE

// No room left on the disk (or in the account's quota) for a write.
inline constexpr const char* DISK_FULL_SENTENCE = "Your disk is full. Free some space and try again.";
class DiskFullError : public Error {
 public:
  DiskFullError() : Error(DISK_FULL_SENTENCE, 507) {}
};

}  // namespace quillmere::base
