// Drives a service's binder as a fuzzer would reach it from any client: random transactions on
// it until the fuzzer's input is used up.
#pragma once

#include <android/binder_ibinder.h>
#include <fuzzer/FuzzedDataProvider.h>

namespace android {

// Sends `binder` transactions of random codes and flags whose parcels hold random values,
// binders (null, the service's own, new ones of their own descriptor) and file descriptors,
// for as long as `provider` has bytes.
void fuzzService(AIBinder* binder, FuzzedDataProvider&& provider);

}  // namespace android
