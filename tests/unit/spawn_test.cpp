// Running other programs (quillmere/platform/process.cpp).
#include "quillmere/platform/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace quillmere::platform {
namespace {

// Runs `body` with every file descriptor taken: nothing can be opened.
template <typename F>
auto without_descriptors(F body) {
  // The current limit is kept so it can be put back afterwards; without that, later tests in the
  // same process would be left with almost no descriptors.
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  // Lowering the soft limit to at most 256 keeps the loop below short: with a large system limit
  // it would otherwise open a very great number of /dev/null handles before failing.
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ::setrlimit(RLIMIT_NOFILE, &low);
  std::vector<int> held;
  // Opens /dev/null until open fails, so every slot under the lowered limit is taken; O_CLOEXEC
  // keeps these handles out of any child that does start.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  // The body runs while no descriptor is free, so any pipe or open it tries fails.
  auto result = body();
  // Descriptors are freed before the old limit comes back, and the result is returned only after
  // both.
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  return result;
}

TEST(SpawnTest, RunProcessReportsWhatHappened) {
  struct Case {
    const char* name;
    std::function<ProcessResult()> run;
    bool started;
    const char* output;
    int exit_code;
  } cases[] = {
      {"output captured", [] { return run_process({"/bin/echo", "hi"}, std::chrono::seconds(30), true); }, true,
       "hi\n", 0},
      {"exit code kept", [] { return run_process({"/bin/false"}, std::chrono::seconds(30), false); }, true, "", 1},
      {"a program that is not there", [] { return run_process({"/no/such/program"}, std::chrono::seconds(30), true); },
       false, "", -1},
      // No pipe can be made: nothing starts, and nothing is left allocated
      // (LeakSanitizer reads this case).
      {"no descriptor for the pipe",
       [] { return without_descriptors([] { return run_process({"/bin/echo", "hi"}, std::chrono::seconds(30), true); }); },
       false, "", -1},
  };
  for (const auto& c : cases) {
    ProcessResult r = c.run();
    EXPECT_EQ(r.started, c.started) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    // The exit code is compared only for programs that started; the -1 written for the others is
    // never checked.
    if (c.started) {
      EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillmere::platform
