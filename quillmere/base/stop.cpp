/*
 * Keeps one stop token per thread, default-built so it never stops; StopScope swaps a token in and
 * restores the previous one, so scopes nest.
 */
#include "quillmere/base/stop.h"

#include <utility>

namespace quillmere::base {
namespace {
thread_local std::stop_token this_thread_token;
}  // namespace

std::stop_token current_stop() { return this_thread_token; }

StopScope::StopScope(std::stop_token token) : previous_(std::exchange(this_thread_token, std::move(token))) {}

StopScope::~StopScope() { this_thread_token = std::move(previous_); }

}  // namespace quillmere::base
