// A client's answers to the device's session requests (sendMsg): a new session id for each
// open it accepts, the parameters taken, and the result each request owes the device, which
// the client posts once the answer is back.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/OptResult.h>

namespace audioremote {

using ::aidl::vendor::qarvo::hardware::audioremote::OptResult;

struct ClientStats;

// How one open is answered.
struct OpenAnswer {
    int32_t ret = 0;        // nonzero: refused, no session
    int32_t resultRet = 0;  // the OptRet of the result posted for an accepted open
};

// Results owed to the device: key code and text.
using OwedResults = std::vector<std::pair<int32_t, std::string>>;

class SessionAnswers {
  public:
    // Answers request `code` in `aidlReturn` (an open as `open` says) and adds the results it
    // owes to `owed`.
    void answer(int32_t code, const std::string& msg, const OpenAnswer& open, OptResult* aidlReturn,
                OwedResults* owed);
    // The session figures of `stats`.
    void countInto(ClientStats* stats) const;

  private:
    mutable std::mutex mMutex;
    int32_t mNextSessionId = 1;
    int32_t mNextSeqnum = 1;
    uint32_t mControlOpens = 0;
    uint32_t mDataOpens = 0;
    uint32_t mRefusedOpens = 0;
    uint32_t mControlCloses = 0;
    uint32_t mDataCloses = 0;
    uint32_t mParameterSets = 0;
    uint32_t mUnknownRequests = 0;
    int32_t mLastSampleRate = 0;
    int32_t mLastChannelMask = 0;
    int32_t mLastAudioFormat = 0;
};

}  // namespace audioremote
