// What the fuzz targets share: a reader for their inputs, a way to fail loudly, and the
// service with its device open and a client registered, made once per fuzzing process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <android/binder_auto_utils.h>

#include "FakeClient.h"
#include "FakeDevice.h"

namespace ar_fuzz {

// Takes fields from the front of an input, so that seed files read left to right. A field
// past the end reads as zeros / empty.
class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    size_t remaining() const { return mSize - mPos; }
    uint8_t u8() { return static_cast<uint8_t>(little(1)); }
    uint16_t u16() { return static_cast<uint16_t>(little(2)); }
    uint32_t u32() { return static_cast<uint32_t>(little(4)); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    std::string bytes(size_t n) {
        n = n < remaining() ? n : remaining();
        std::string out(reinterpret_cast<const char*>(mData + mPos), n);
        mPos += n;
        return out;
    }
    std::string rest() { return bytes(remaining()); }

  private:
    uint64_t little(size_t n) {
        uint64_t value = 0;
        for (size_t i = 0; i < n && mPos < mSize; ++i) {
            value |= static_cast<uint64_t>(mData[mPos++]) << (8 * i);
        }
        return value;
    }

    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

// A broken promise of the library: say which, and crash so that the fuzzer keeps the input.
[[noreturn]] void Fault(const char* target, const std::string& what);

// Silences the logger (a fuzzer runs millions of refused inputs).
void QuietLog();

struct World {
    ar_test::FakeDevice device;
    ar_test::FakeClient client{"fuzz-client"};
    ndk::SpAIBinder service;
};

// The published service, its device open and `client` registered. Never destroyed: the
// fuzzer exits without unwinding.
World& ServiceWorld();

// Brings the world back to that state after an input that dropped the callback or changed
// the device's answers, and forgets the device's call record.
void Restore(World& world);

}  // namespace ar_fuzz
