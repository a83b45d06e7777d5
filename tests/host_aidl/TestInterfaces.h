// Implementations of both interfaces that record what reaches them and answer as scripted.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnect.h>
#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>

namespace host_aidl_test {

using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnect;
using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnect;
using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;
using ::aidl::vendor::qarvo::hardware::audioremote::OptResult;

// A transport status the implementation gives back; OK unless a test sets an exception.
struct ScriptedStatus {
    binder_exception_t exception = EX_NONE;

    // Builds a new status for each call, since a ScopedAStatus can be moved but not copied.
    ndk::ScopedAStatus make() const {
        return exception == EX_NONE ? ndk::ScopedAStatus::ok()
                                    : ndk::ScopedAStatus::fromExceptionCode(exception);
    }
};

// Each method records its arguments, writes answer and only then returns the scripted status. The
// answer is written even when the status is a failure, which lets a test check that it does not
// reach the caller.
class RecordingConnect : public BnAudioRemoteConnect {
  public:
    ndk::ScopedAStatus registerSessionCallback(
        const std::shared_ptr<IAudioRemoteConnectCallback>& in_callback,
        OptResult* _aidl_return) override {
        calls.push_back("registerSessionCallback");
        // Keeps the callback alive after the call so that a test can call it later. A new
        // registration replaces it.
        callback = in_callback;
        *_aidl_return = answer;
        return status.make();
    }
    // Leaves callback in place, so a test can still see what was registered before.
    ndk::ScopedAStatus unRegisterSessionCallback(OptResult* _aidl_return) override {
        calls.push_back("unRegisterSessionCallback");
        *_aidl_return = answer;
        return status.make();
    }
    ndk::ScopedAStatus postMsg(int32_t in_keyCode, const std::string& in_msgData,
                               OptResult* _aidl_return) override {
        calls.push_back("postMsg");
        keyCode = in_keyCode;
        msgData = in_msgData;
        *_aidl_return = answer;
        return status.make();
    }

    OptResult answer;
    ScriptedStatus status;
    // Names in order of arrival, added to and never cleared here, while the other recorded fields
    // keep only the latest values.
    std::vector<std::string> calls;
    std::shared_ptr<IAudioRemoteConnectCallback> callback;
    int32_t keyCode = 0;
    std::string msgData;
};

class RecordingCallback : public BnAudioRemoteConnectCallback {
  public:
    // Never blocks: a descriptor with nothing to read gives "".
    static std::string readSome(int fd) {
        // A timeout of 0 makes poll return at once. It may also report 1 for a hang-up or an error
        // alone, so POLLIN is checked as well before reading.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0)
            return "";
        // At most 64 bytes are taken, and they are consumed: reading the same pipe again gives
        // only what follows.
        char buffer[64];
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        // End of file gives 0 and a failed read gives -1. Both become "", and a negative count
        // never reaches the cast to size_t.
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    // The order matters: the record is written down as text and its descriptors are read before
    // dataType and data are replaced, so received shows what the caller sent. The message and the
    // handle are left alone and go back unchanged.
    ndk::ScopedAStatus readStreamBuffer(InfoData* in_info, OptResult* _aidl_return) override {
        calls.push_back("readStreamBuffer");
        received = in_info->toString();
        // Holds the texts of this call only, one for each descriptor in the order of the record.
        receivedFdText.clear();
        for (const auto& fd : in_info->handle.fds)
            receivedFdText.push_back(readSome(fd.get()));
        in_info->dataType = 2;
        in_info->data = fill;
        *_aidl_return = answer;
        return status.make();
    }
    ndk::ScopedAStatus writeStreamBuffer(const InfoData& in_info,
                                         OptResult* _aidl_return) override {
        calls.push_back("writeStreamBuffer");
        received = in_info.toString();
        // Copied, because the record is only lent for the length of the call and the test compares
        // the bytes afterwards.
        receivedData = in_info.data;
        *_aidl_return = answer;
        return status.make();
    }
    ndk::ScopedAStatus sendMsg(int32_t in_code, const std::string& in_msg,
                               OptResult* _aidl_return) override {
        calls.push_back("sendMsg");
        code = in_code;
        msg = in_msg;
        *_aidl_return = answer;
        return status.make();
    }

    OptResult answer;
    ScriptedStatus status;
    std::vector<uint8_t> fill;  // what readStreamBuffer puts into the record
    std::vector<std::string> calls;
    // Text of the latest record from either stream method.
    std::string received;
    std::vector<std::string> receivedFdText;  // what could be read from each descriptor
    // Filled by writeStreamBuffer only; a read shows its bytes in received.
    std::vector<uint8_t> receivedData;
    int32_t code = 0;
    std::string msg;
};

}  // namespace host_aidl_test
