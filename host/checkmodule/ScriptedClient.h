// The client the checker plays: it registers with the service, answers the device's requests
// as the script says, serves the stream, and dies when told. It runs in a process of its own and
// reaches the service through the binder transport, so its death is a real process death; the
// drive sees only this interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace checkmodule {

struct ClientIds {
    std::string deviceId = "check-remote-device-01";
    std::string serviceId = "check-audio-service";
    int32_t type = 0;
};

// How the client answers the next request to open a control session.
enum class OpenAnswer {
    Accept,        // ret 0 and a session id, then the result OptRet 0
    Refuse,        // ret -1, no session
    FailedResult,  // ret 0 and a session id, then the result OptRet -1
};

struct ClientFigures {
    uint32_t controlOpens = 0;
    uint32_t dataOpens = 0;
    uint32_t refusedOpens = 0;
    uint32_t parameterSets = 0;
    uint32_t closes = 0;
    uint32_t writes = 0;
    uint32_t reads = 0;
    uint32_t unknownRequests = 0;
    // Posts of result notifications, and those the service did not answer with ret 0.
    uint32_t resultsPosted = 0;
    uint32_t resultsRefused = 0;
    bool dead = false;
    // The client's process was killed while a device thread was inside an upcall to it.
    bool diedInsideUpcall = false;
};
// They cross from the client's process to the drive's as bytes.
static_assert(std::is_trivially_copyable<ClientFigures>::value, "ClientFigures travels as bytes");

class ScriptedClient {
  public:
    virtual ~ScriptedClient() = default;

    // Finds the service and registers the callback: the service's ret, or a negative code of
    // the client's own when the service cannot be reached.
    virtual int32_t connect(std::chrono::milliseconds timeout) = 0;
    // Key codes 40004 and 40005 with the client's ids (40005 optionally with another service
    // id): the service's ret.
    virtual int32_t registerSession() = 0;
    virtual int32_t unregisterSession(const std::string& serviceId) = 0;

    virtual void answerNextControlOpen(OpenAnswer answer) = 0;
    // The client's process is killed with SIGKILL inside the next read of a data session it
    // opens from now on (inside the next write instead when `reads` is false).
    virtual void dieInsideNextStreamCall(bool reads) = 0;
    // The client's process is killed now.
    virtual void die() = 0;

    // Posts the result notifications owed for requests answered so far, then waits up to
    // `wait` for the device to do something more.
    virtual void serve(std::chrono::milliseconds wait) = 0;

    // As of the client's last answer; dead once its process has ended.
    virtual ClientFigures figures() const = 0;
    // How the client's process ended ("killed by SIGKILL", "exit status 1"), "" while it runs.
    virtual std::string ending() const = 0;
    const ClientIds& ids() const { return mIds; }

  protected:
    explicit ScriptedClient(ClientIds ids) : mIds(std::move(ids)) {}

  private:
    const ClientIds mIds;
};

// Forks the client's process. Call it while this process has a single thread: the child goes
// on without exec. `closeInChild` are descriptors the child must not keep open. Null, with the
// reason in `error`, when the process cannot be started.
std::unique_ptr<ScriptedClient> startClientProcess(ClientIds ids,
                                                   const std::vector<int>& closeInChild,
                                                   std::string* error);

// A private folder for the service manager's socket, through which the client's process finds
// the service: AUDIOREMOTE_BINDER_DIR for this process and the ones it starts. Removed with the
// object, once nothing serves in it any more.
class SocketFolder {
  public:
    SocketFolder();
    ~SocketFolder();
    SocketFolder(const SocketFolder&) = delete;
    SocketFolder& operator=(const SocketFolder&) = delete;

    // "" when the folder could not be made; then `error` says why.
    const std::string& path() const { return mPath; }
    const std::string& error() const { return mError; }

  private:
    std::string mPath;
    std::string mError;
};

}  // namespace checkmodule
