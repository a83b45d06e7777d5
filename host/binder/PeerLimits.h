// What one other process may hold of this one: connections and sessions, counted by its pid.
// A process past a limit is refused, with one log line until it holds nothing here any more.
#pragma once

#include <cstddef>
#include <memory>

#include "Connection.h"

namespace binder_impl {

// A legitimate process holds one session of 1 + 8 + up to 64 connections.
constexpr size_t kMaxConnectionsPerProcess = 160;
constexpr size_t kMaxSessionsPerProcess = 16;
// How long a send to another process may wait for it to take the bytes.
constexpr int kSendDeadlineSeconds = 5;

// A share of the peer's allowance, given back when the result is released; null (with the
// line) when the peer has none left.
std::shared_ptr<void> admitConnection(const PeerCredentials& peer);
std::shared_ptr<void> admitSession(const PeerCredentials& peer);

// How many processes hold something now.
size_t processesCounted();

}  // namespace binder_impl
