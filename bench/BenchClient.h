// The smallest client that keeps every path honest: its own peer, answers at once, holds no
// state the library could lean on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>
#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnect.h>
#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnectCallback.h>
#include <android/binder_auto_utils.h>
#include <host/binder_host.h>

namespace ar_bench {

using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnect;
using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnectCallback;

class BenchCallback;

class BenchClient {
  public:
    explicit BenchClient(const char* name);
    ~BenchClient();
    BenchClient(const BenchClient&) = delete;
    BenchClient& operator=(const BenchClient&) = delete;

    binder_host::PeerId peer() const { return mPeer; }

    // Bytes every read is answered with. Only between runs: the callback reads it unlocked.
    void setReadBytes(size_t count);

    // Makes this client the library's connection directly, through a proxy as the service
    // would hold it, without registering (no device load, no death link).
    void installAsConnection();

    // Calls on the service from the client's own peer, through a proxy of its binder.
    int32_t registerWith(const ndk::SpAIBinder& service);
    // post and unregister go to the service of the last registerWith.
    int32_t post(int32_t keyCode, const std::string& text);
    int32_t unregister();

  private:
    binder_host::PeerId mPeer;
    std::shared_ptr<BenchCallback> mLocal;
    ndk::SpAIBinder mBinder;
    std::shared_ptr<IAudioRemoteConnect> mService;
};

}  // namespace ar_bench
