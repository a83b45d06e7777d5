// Sessions with other processes: this process's service manager listening for them, and
// reaching the service manager of another process.
#pragma once

#include <memory>
#include <string>

#include <android/binder_ibinder.h>

namespace binder_impl {

class Session;

// The socket's folder: the setting AUDIOREMOTE_BINDER_DIR, else $XDG_RUNTIME_DIR/audioremote,
// else /tmp/audioremote-<uid>.
std::string socketDirectory();
std::string serviceManagerSocket();

// Other processes reach `root` as handle 0 of their session. False, with a log line, when the
// folder is not this user's alone or the socket is taken.
bool listen(AIBinder* root);
struct PeerCredentials;

// Other processes hold all the sessions (`session`) or connections there may be: closes the
// session idle longest of the process that holds the most, if that is more than `requester`
// holds. False when none does.
bool makeRoomFor(const PeerCredentials& requester, bool session);

// A new session with the process listening at `path`, or null.
std::shared_ptr<Session> connectTo(const std::string& path);

}  // namespace binder_impl
