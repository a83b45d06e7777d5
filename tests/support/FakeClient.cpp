/*
 * Answers the service's callback requests from a test's script and keeps a record of them. Each
 * request method packs its arguments into a ClientRequest, gets a ClientAnswer from answerFor and
 * turns it into a status and an OptResult. Script and record sit in the callback object behind one
 * mutex, so a test can change or read them while requests arrive on other threads. FakeClient
 * itself forwards to that object or to its ClientPeer.
 */
#include "FakeClient.h"

#include <mutex>
#include <utility>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>
#include <aidl/vendor/qarvo/hardware/audioremote/InfoData.h>

namespace ar_test {

using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;

// Holds all the fake's state itself: the binder keeps this object alive, so a service that still
// holds the callback after the FakeClient is gone reaches valid memory.
class FakeClient::Callback : public BnAudioRemoteConnectCallback {
  public:
    ndk::ScopedAStatus readStreamBuffer(InfoData* info, OptResult* aidlReturn) override {
        // The request copies info->data before the answer overwrites it below, so the record shows
        // what the service passed in. With failStatus the caller's info stays as it was.
        ClientAnswer answer =
            answerFor({ClientRequest::Kind::Read, 0, info->jsonMsg, info->dataType, info->data});
        if (answer.failStatus)
            return failed();
        info->data = std::move(answer.data);
        return reply(answer, aidlReturn);
    }

    ndk::ScopedAStatus writeStreamBuffer(const InfoData& info, OptResult* aidlReturn) override {
        ClientAnswer answer =
            answerFor({ClientRequest::Kind::Write, 0, info.jsonMsg, info.dataType, info.data});
        if (answer.failStatus)
            return failed();
        return reply(answer, aidlReturn);
    }

    ndk::ScopedAStatus sendMsg(int32_t code, const std::string& msg,
                               OptResult* aidlReturn) override {
        // For example, sendMsg(7, "hi") is recorded as {SendMsg, 7, "hi", 0, {}}; reads and writes
        // carry code 0.
        ClientAnswer answer = answerFor({ClientRequest::Kind::SendMsg, code, msg, 0, {}});
        if (answer.failStatus)
            return failed();
        return reply(answer, aidlReturn);
    }

    void setAnswer(ClientAnswer answer) {
        std::lock_guard<std::mutex> guard(mMutex);
        mAnswer = std::move(answer);
        // A responder outranks mAnswer in answerFor, so it must go or the new answer would not be
        // used.
        mResponder = nullptr;
    }

    void setResponder(std::function<ClientAnswer(const ClientRequest&)> responder) {
        std::lock_guard<std::mutex> guard(mMutex);
        // mAnswer is kept, so a null responder brings back the last plain answer.
        mResponder = std::move(responder);
    }

    std::vector<ClientRequest> requests() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mRequests;
    }

    void clearRequests() {
        std::lock_guard<std::mutex> guard(mMutex);
        mRequests.clear();
    }

  private:
    ClientAnswer answerFor(ClientRequest request) {
        std::function<ClientAnswer(const ClientRequest&)> responder;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            // Recorded before the answer is chosen, so requests() shows a request while its
            // responder still runs, and also when it ends in a failed status.
            mRequests.push_back(request);
            if (!mResponder)
                return mAnswer;
            // A copy, so a setResponder() during the call can't destroy the function being run.
            responder = mResponder;
        }
        // Unlocked: a responder may call back into the service, which may call us again.
        return responder(request);
    }

    static ndk::ScopedAStatus failed() {
        return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
    }

    static ndk::ScopedAStatus reply(const ClientAnswer& answer, OptResult* aidlReturn) {
        aidlReturn->ret = answer.ret;
        aidlReturn->info = answer.info;
        return ndk::ScopedAStatus::ok();
    }

    mutable std::mutex mMutex;
    std::vector<ClientRequest> mRequests;
    ClientAnswer mAnswer;
    std::function<ClientAnswer(const ClientRequest&)> mResponder;
};

// mLocal is declared before mClient, so it is already a null pointer when Make fills it by
// reference; in the other order its own initialization would come after that write.
FakeClient::FakeClient(const char* name) : mClient(ClientPeer::Make(name, mLocal)) {}

FakeClient::~FakeClient() {
    // Captures of a responder may refer to the test's locals; later calls get the plain answer.
    mLocal->setResponder(nullptr);
}

std::shared_ptr<IAudioRemoteConnectCallback> FakeClient::local() {
    return mLocal;
}

std::shared_ptr<IAudioRemoteConnectCallback> FakeClient::proxy() {
    return mClient.proxy();
}

// Ends the peer but keeps mLocal, so a test can still read requests() afterwards.
void FakeClient::kill() {
    mClient.kill();
}

void FakeClient::setAnswer(ClientAnswer answer) {
    mLocal->setAnswer(std::move(answer));
}

void FakeClient::setResponder(std::function<ClientAnswer(const ClientRequest&)> responder) {
    mLocal->setResponder(std::move(responder));
}

std::vector<ClientRequest> FakeClient::requests() const {
    return mLocal->requests();
}

void FakeClient::clearRequests() {
    mLocal->clearRequests();
}

OptResult FakeClient::registerWith(const ndk::SpAIBinder& service) {
    return mClient.registerWith(service);
}

OptResult FakeClient::unregisterFrom(const ndk::SpAIBinder& service) {
    return mClient.unregisterFrom(service);
}

OptResult FakeClient::post(const ndk::SpAIBinder& service, int32_t keyCode,
                           const std::string& text) {
    return mClient.post(service, keyCode, text);
}

}  // namespace ar_test
