// Host only: the simulated processes ("peers") that binders belong to, and test controls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

namespace binder_host {

// Peer 0 is this process itself; every thread acts for it unless a PeerScope says otherwise.
using PeerId = int32_t;
constexpr PeerId kSelfPeer = 0;

// A new live peer (a simulated client process).
PeerId newPeer(const char* name);
// The peer dies as a process does: its connections close, so calls in flight to or from it
// fail at once with STATUS_DEAD_OBJECT, as does every later one; every death link on its
// binders fires once, on a pool thread of the peer that linked. Returns at once.
void killPeer(PeerId peer);
bool isPeerAlive(PeerId peer);
// The peer a binder belongs to (for a proxy: the peer at the other end of its session).
PeerId peerOf(const AIBinder* binder);

// The calling thread acts for `peer` while the scope lives: binders it creates belong to it.
class PeerScope {
  public:
    explicit PeerScope(PeerId peer);
    ~PeerScope();
    PeerScope(const PeerScope&) = delete;
    PeerScope& operator=(const PeerScope&) = delete;

  private:
    PeerId mPrevious;
};

PeerId currentPeer();

// Blocks until no death notification is queued or being delivered; false if that took longer
// than ten seconds (a recipient that never returns). From inside a notification it returns
// true at once, as the delivery thread cannot wait for itself.
bool drainDeathNotifications();
// Death notifications queued or being delivered now, for a test that schedules their delivery.
size_t deathNotificationsOutstanding();

// Thread ids of the threads the binder itself runs in this process (the pool threads it
// started), so a tool can tell them from threads that a handler or a device started.
std::vector<int> binderThreadIds();

// The service manager answers the next addService calls with `result` (0: publish normally).
void setAddServiceResult(binder_exception_t result);
// Forgets every published service.
void resetServiceManager();

// Other processes may now reach this process's service manager, through a socket in
// socketDirectory(); false (with a log line) when the folder is not this user's alone or
// another process serves there. Peers of another uid are refused unless the setting
// AUDIOREMOTE_ALLOWED_UIDS (a comma-separated list) names them. Called again once that socket
// is gone (its folder removed, or another folder named), it listens anew; sessions already
// open stay.
bool serveOtherProcesses();
// The setting AUDIOREMOTE_BINDER_DIR, else $XDG_RUNTIME_DIR/audioremote, else
// /tmp/audioremote-<uid>.
std::string socketDirectory();

// Asks the service manager in socketDirectory() over a new session, as another process would,
// even when this process is the one serving there: what it finds arrives as a proxy.
AIBinder* checkServiceThroughSocket(const char* instance);

// What the transport holds now: a peer that is gone leaves none of it behind.
struct TransportRecords {
    size_t peers = 0;             // records of live peers, this process's own included
    size_t sessions = 0;          // sessions between live peers
    size_t acceptedSessions = 0;  // sessions other processes opened here and still hold
    size_t countedProcesses = 0;  // other processes whose connections are counted
};
TransportRecords transportRecords();

// Makes every ABinderProcess_joinThreadPool return.
void stopThreadPool();

// A parcel whose data are these bytes (no binders, no descriptors), positioned at 0: lets a
// test or fuzzer feed arbitrary input to a stub through AIBinder_transact.
AParcel* newParcelFromBytes(const uint8_t* data, size_t size);

}  // namespace binder_host
