// The client the checker plays: it registers with the service, answers the device's requests
// as the script says, serves the stream, and dies when told. The drive sees only this
// interface, so the client can live in a process of its own without the drive changing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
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
    // The client died while a device thread was inside an upcall to it.
    bool diedInsideUpcall = false;
};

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
    // The client dies inside the next read of a data session it opens from now on (inside the
    // next write instead when `reads` is false).
    virtual void dieInsideNextStreamCall(bool reads) = 0;
    // The client's process dies now.
    virtual void die() = 0;

    // Posts the result notifications owed for requests answered so far, then waits up to
    // `wait` for the device to do something more.
    virtual void serve(std::chrono::milliseconds wait) = 0;

    virtual ClientFigures figures() const = 0;
    const ClientIds& ids() const { return mIds; }

  protected:
    explicit ScriptedClient(ClientIds ids) : mIds(std::move(ids)) {}

  private:
    const ClientIds mIds;
};

// A client in a simulated process of its own inside this one.
std::unique_ptr<ScriptedClient> makeInProcessClient(ClientIds ids);

}  // namespace checkmodule
