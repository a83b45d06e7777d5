// The peers of this process as the transport sees them: which ones run here (with a pool and
// a buffer of their own) and which stand for another process, and the sessions between them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include <host/binder_host.h>

namespace binder_impl {

class Session;
class ThreadPool;

// Null for a peer that is another process, or that does not exist.
std::shared_ptr<ThreadPool> poolOf(binder_host::PeerId peer);
// What the calls in flight to the peer take of its buffer; null once the peer is gone.
std::shared_ptr<std::atomic<size_t>> bufferInUse(binder_host::PeerId peer);

// A peer standing for another process, reached through `session` only.
binder_host::PeerId newProcessPeer();
// Kills the session with the first of its two peers that dies.
void addSession(const std::shared_ptr<Session>& session);
// The session through which `local` reaches `remote`, both peers of this process; made on
// first use. Null when either is dead or not of this process.
std::shared_ptr<Session> sessionBetween(binder_host::PeerId local, binder_host::PeerId remote);
// How many peer records and sessions the table holds.
void countPeers(size_t* records, size_t* sessions);

}  // namespace binder_impl
