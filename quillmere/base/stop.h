#pragma once
// Asking long work to end early. Work runs under a std::stop_token: a job's,
// the scheduler's, or the server's while it answers a request. The token a
// thread works under is set with StopScope, so the HTTP client, the AI
// client and the sync see it without passing it through every call.
#include <stop_token>

namespace quillmere::base {

// The token of the work this thread does; one that never stops when none was set.
std::stop_token current_stop();

// True once the work this thread does was asked to stop.
inline bool stop_requested() { return current_stop().stop_requested(); }

// Makes `token` this thread's token while the scope lives; the previous one
// comes back at its end.
class StopScope {
 public:
  explicit StopScope(std::stop_token token);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace quillmere::base
