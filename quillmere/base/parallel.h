#pragma once
// Runs one function over a list on a few threads and hands the results back
// in list order, whatever order they finish in.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "quillmere/base/stop.h"

namespace quillmere::base {

// fn(items[i]) for every i on at most `threads` threads; result i belongs to
// item i. The first exception (in list order) is rethrown once all are done.
// The helpers work under the caller's stop token.
template <typename T, typename Fn>
auto parallel_map(const std::vector<T>& items, size_t threads, Fn fn)
    -> std::vector<std::invoke_result_t<Fn&, const T&>> {
  using R = std::invoke_result_t<Fn&, const T&>;
  std::vector<std::optional<R>> slots(items.size());
  std::vector<std::exception_ptr> errors(items.size());
  std::atomic<size_t> next{0};
  const std::stop_token stop = current_stop();
  auto worker = [&] {
    StopScope scope(stop);
    for (size_t i = next++; i < items.size(); i = next++) {
      try {
        slots[i].emplace(fn(items[i]));
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  const size_t n = std::min(threads, items.size());
  if (n <= 1) {
    worker();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(n);
    for (size_t t = 0; t < n; ++t) pool.emplace_back(worker);
  }  // the jthreads join here
  for (const auto& e : errors)
    if (e) std::rethrow_exception(e);
  std::vector<R> out;
  out.reserve(items.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace quillmere::base
