#include "SessionAnswers.h"

#include <json/json.h>

#include "ClientCalls.h"
#include "ClientJson.h"
#include "ClientLog.h"
#include "ClientStats.h"
#include "MessageCodes.h"

namespace audioremote {

using namespace VIR_AUDIO_REMOTE;  // the message codes

void SessionAnswers::answer(int32_t code, const std::string& msg, const OpenAnswer& open,
                            OptResult* aidlReturn, OwedResults* owed) {
    aidlReturn->ret = 0;
    aidlReturn->info.clear();
    Json::Value request;
    const bool parsed = parseObject(msg, &request);
    const bool control = code == REQ_OPEN_CONTROL_SESSION || code == REQ_CLOSE_CONTROL_SESSION;
    std::lock_guard<std::mutex> lock(mMutex);
    switch (code) {
        case REQ_OPEN_CONTROL_SESSION:
        case REQ_OPEN_DATA_SESSION: {
            if (open.ret != 0) {
                mRefusedOpens++;
                aidlReturn->ret = open.ret;
                CLIENT_LOGW("refused open %s session: ret %d", control ? "control" : "data",
                            open.ret);
                break;
            }
            const int32_t id = mNextSessionId++;
            Json::Value reply;
            reply["sessionId"] = id;
            aidlReturn->info = toText(reply);
            (control ? mControlOpens : mDataOpens)++;
            CLIENT_LOGI("opened %s session %d", control ? "control" : "data", id);
            Json::Value result;
            result["sessionId"] = id;
            result["OptRet"] = open.resultRet;
            owed->emplace_back(control ? KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT
                                       : KEY_NOTIFY_OPEN_DATA_SESSION_RESULT,
                               toText(result));
            break;
        }
        case REQ_CLOSE_CONTROL_SESSION:
        case REQ_CLOSE_DATA_SESSION:
            (control ? mControlCloses : mDataCloses)++;
            CLIENT_LOGI("closed %s session %d", control ? "control" : "data",
                        parsed ? intMember(request, "sessionId", -1) : -1);
            break;
        case REQ_SET_AUDIO_PARAMETER: {
            if (!parsed || !request["sessionId"].isInt()) {
                CLIENT_LOGE("set parameter: no session in %s", msg.c_str());
                aidlReturn->ret = kRequestNotUnderstood;
                break;
            }
            const int32_t session = request["sessionId"].asInt();
            mParameterSets++;
            mLastSampleRate = intMember(request, "sampleRate", 0);
            mLastChannelMask = intMember(request, "channelMask", 0);
            mLastAudioFormat = intMember(request, "audioFormat", 0);
            CLIENT_LOGI("session %d: %d Hz, channel mask 0x%x, format %d", session, mLastSampleRate,
                        mLastChannelMask, mLastAudioFormat);
            Json::Value result;
            result["sessionId"] = session;
            result["OptRet"] = 0;
            result["seqnum"] = mNextSeqnum++;
            owed->emplace_back(KEY_NOTIFY_SET_PARAMETER_RESULT, toText(result));
            break;
        }
        default:
            mUnknownRequests++;
            aidlReturn->ret = kRequestNotUnderstood;
            CLIENT_LOGW("unknown request %d: %s", code, msg.c_str());
            break;
    }
}

void SessionAnswers::countInto(ClientStats* stats) const {
    std::lock_guard<std::mutex> lock(mMutex);
    stats->controlOpens = mControlOpens;
    stats->dataOpens = mDataOpens;
    stats->refusedOpens = mRefusedOpens;
    stats->controlCloses = mControlCloses;
    stats->dataCloses = mDataCloses;
    stats->parameterSets = mParameterSets;
    stats->unknownRequests = mUnknownRequests;
    stats->lastSampleRate = mLastSampleRate;
    stats->lastChannelMask = mLastChannelMask;
    stats->lastAudioFormat = mLastAudioFormat;
}

}  // namespace audioremote
