// What other processes may hold of this one: connections and sessions, counted by process id
// and in total. A process past its own limit is refused, with one log line until it holds
// nothing here any more; at the total, the caller may make room (closing a session of a process
// that holds more) and ask again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "Connection.h"

namespace binder_impl {

// A legitimate process holds one session of 1 + 8 + up to 64 connections.
constexpr size_t kMaxConnectionsPerProcess = 160;
constexpr size_t kMaxSessionsPerProcess = 16;
// What all other processes together may hold: sessions, and connections up to this or half of
// the descriptors this process may open, whichever is less.
constexpr size_t kMaxSessionsInTotal = 64;
constexpr size_t kMaxConnectionsInTotal = 1024;
// How long a send to another process may wait for it to take the bytes.
constexpr int kSendDeadlineSeconds = 5;

size_t connectionsInTotal();

enum class Refusal { None, ProcessFull, TotalFull };

// A share of the peer's allowance, given back when the result is released; null when the peer
// has none left (with the line) or all processes together hold all they may (`*refusal`
// says which; no line: the caller may make room and ask again).
std::shared_ptr<void> admitConnection(const PeerCredentials& peer, Refusal* refusal = nullptr);
std::shared_ptr<void> admitSession(const PeerCredentials& peer, Refusal* refusal = nullptr);
// The line for a refusal at the total, once room could not be made.
void refusedInTotal(const PeerCredentials& peer, bool session);

// What a process holds now.
void heldBy(pid_t pid, size_t* connections, size_t* sessions);
// How many processes hold something now.
size_t processesCounted();

}  // namespace binder_impl
