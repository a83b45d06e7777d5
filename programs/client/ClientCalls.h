// The calls a client answers and makes, as its parts report them: one call's record for the
// onCall hook, the timer that reports it, and the results besides the service's own ret.
#pragma once

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>

namespace audioremote {

// One call the client answered or made, as its onCall hook sees it.
struct ClientCall {
    const char* method;  // "sendMsg", "writeStreamBuffer", "readStreamBuffer" or "postMsg"
    int32_t code;        // the message or key code; -1 for the stream calls
    std::chrono::steady_clock::time_point begin;
    std::chrono::steady_clock::time_point end;
};

// Called on the thread that answered or made each call, once it is over.
using CallHook = std::function<void(const ClientCall&)>;

// Reports a call to the hook when it goes out of scope.
class CallTimer {
  public:
    CallTimer(const CallHook& hook, const char* method, int32_t code)
        : mHook(hook), mMethod(method), mCode(code) {
        if (mHook)
            mBegin = std::chrono::steady_clock::now();
    }
    ~CallTimer() {
        if (mHook)
            mHook(ClientCall{mMethod, mCode, mBegin, std::chrono::steady_clock::now()});
    }
    CallTimer(const CallTimer&) = delete;
    CallTimer& operator=(const CallTimer&) = delete;

  private:
    const CallHook& mHook;
    const char* mMethod;
    int32_t mCode;
    std::chrono::steady_clock::time_point mBegin;
};

// What the client answers a request it cannot read.
constexpr int32_t kRequestNotUnderstood = -EINVAL;

// Results of connect() and of the calls to the service besides the service's own ret.
constexpr int32_t kClientTransportFailed = INT32_MIN;
constexpr int32_t kClientNoService = INT32_MIN + 1;

}  // namespace audioremote
