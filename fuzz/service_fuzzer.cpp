// The service object as a client process can reach it: the platform's binder fuzzing driver
// sends it transactions of every code with random parcels, binders and file descriptors.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <android/binder_interface_utils.h>
#include <fuzzbinder/libbinder_ndk_driver.h>
#include <fuzzer/FuzzedDataProvider.h>

#include "connection/AudioRemoteConnect.h"

using VIR_AUDIO_REMOTE::AudioRemoteConnect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::shared_ptr<AudioRemoteConnect> service = ndk::SharedRefBase::make<AudioRemoteConnect>();
    android::fuzzService(service->asBinder().get(), FuzzedDataProvider(data, size));
    return 0;
}
