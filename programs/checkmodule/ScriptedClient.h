// The client the checker plays: audioremote-client --scripted, started with exec as a process
// of its own. It registers with the service, answers the device's requests as the script says,
// serves the stream, and dies when told; it reaches the service through binder, so its death is
// a real process death. The drive sees only this interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ScriptedWire.h>

namespace checkmodule {

struct ClientIds {
    std::string deviceId = "check-remote-device-01";
    std::string serviceId = "check-audio-service";
    int32_t type = 0;
};

using OpenAnswer = ::audioremote::script::OpenAnswer;
using ClientFigures = ::audioremote::script::Figures;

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
    // Its process, which the drive started: not the module's if it outlives the drive.
    virtual int pid() const = 0;
    // How the client's process ended ("killed by SIGKILL", "exit status 1"), "" while it runs.
    virtual std::string ending() const = 0;
    const ClientIds& ids() const { return mIds; }

  protected:
    explicit ScriptedClient(ClientIds ids) : mIds(std::move(ids)) {}

  private:
    const ClientIds mIds;
};

// Starts `program` --scripted with the client's ids; the drive talks to it over its stdin and
// stdout. Null, with the reason in `error`, when the process cannot be started.
std::unique_ptr<ScriptedClient> startClientProcess(ClientIds ids, const std::string& program,
                                                   std::string* error);

}  // namespace checkmodule
