// The records' parcel form: what one side writes the other reads, a reader of another
// version copes with more or fewer fields, a size that lies is refused, and a handle owns
// its descriptors.
#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <aidl/android/hardware/common/NativeHandle.h>
#include <aidl/vendor/qarvo/hardware/audioremote/InfoData.h>
#include <aidl/vendor/qarvo/hardware/audioremote/OptResult.h>
#include <android/binder_parcel_utils.h>
#include <gtest/gtest.h>

#include "Descriptors.h"

namespace host_aidl_test {
namespace {

using ::aidl::android::hardware::common::NativeHandle;
using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;
using ::aidl::vendor::qarvo::hardware::audioremote::OptResult;

ndk::ScopedAParcel newParcel() {
    return ndk::ScopedAParcel(AParcel_create());
}

// Writes a record by hand: a size prefix (patched unless `sizeOverride` is given), the body,
// then a marker int32 that must still be readable after the record.
constexpr int32_t kAfterRecord = 0x5eed;
void writeRecord(AParcel* parcel, const std::function<void(AParcel*)>& body,
                 const int32_t* sizeOverride = nullptr) {
    const int32_t start = AParcel_getDataPosition(parcel);
    AParcel_writeInt32(parcel, 0);
    body(parcel);
    const int32_t end = AParcel_getDataPosition(parcel);
    AParcel_setDataPosition(parcel, start);
    AParcel_writeInt32(parcel, sizeOverride != nullptr ? *sizeOverride : end - start);
    AParcel_setDataPosition(parcel, end);
    AParcel_writeInt32(parcel, kAfterRecord);
    AParcel_setDataPosition(parcel, 0);
}

TEST(Parcelable, WhatIsWrittenIsReadBack) {
    Pipe pipe = Pipe::holding("");
    ASSERT_GE(pipe.readEnd.get(), 0);

    OptResult result{-192004, R"({"k":"v"})"};
    InfoData info;
    info.jsonMsg = R"({"sessionId":2})";
    info.dataType = 2;
    info.handle.fds.push_back(pipe.readEnd.dup());
    info.handle.ints = {1, 2, 3};
    info.data = {0, 255, 128};

    ndk::ScopedAParcel parcel = newParcel();
    ASSERT_EQ(result.writeToParcel(parcel.get()), STATUS_OK);
    ASSERT_EQ(info.writeToParcel(parcel.get()), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), kAfterRecord), STATUS_OK);
    AParcel_setDataPosition(parcel.get(), 0);

    OptResult readResult;
    InfoData readInfo;
    int32_t after = 0;
    ASSERT_EQ(readResult.readFromParcel(parcel.get()), STATUS_OK);
    ASSERT_EQ(readInfo.readFromParcel(parcel.get()), STATUS_OK);
    ASSERT_EQ(AParcel_readInt32(parcel.get(), &after), STATUS_OK);

    EXPECT_EQ(readResult, result);
    EXPECT_EQ(readInfo.jsonMsg, info.jsonMsg);
    EXPECT_EQ(readInfo.dataType, info.dataType);
    EXPECT_EQ(readInfo.data, info.data);
    EXPECT_EQ(readInfo.handle.ints, info.handle.ints);
    ASSERT_EQ(readInfo.handle.fds.size(), 1u);
    EXPECT_TRUE(sameFile(readInfo.handle.fds[0].get(), pipe.readEnd.get()));
    EXPECT_EQ(after, kAfterRecord);
}

TEST(Parcelable, ReaderSkipsFieldsItDoesNotKnow) {
    ndk::ScopedAParcel parcel = newParcel();
    writeRecord(parcel.get(), [](AParcel* p) {
        AParcel_writeInt32(p, 7);
        ndk::AParcel_writeString(p, "info");
        AParcel_writeInt32(p, 1234);  // a field of a later version
        ndk::AParcel_writeString(p, "later");
    });

    OptResult result;
    int32_t after = 0;
    ASSERT_EQ(result.readFromParcel(parcel.get()), STATUS_OK);
    ASSERT_EQ(AParcel_readInt32(parcel.get(), &after), STATUS_OK);
    EXPECT_EQ(result, (OptResult{7, "info"}));
    EXPECT_EQ(after, kAfterRecord);
}

TEST(Parcelable, ReaderOfAShorterRecordKeepsTheMissingFields) {
    ndk::ScopedAParcel parcel = newParcel();
    writeRecord(parcel.get(), [](AParcel* p) {
        ndk::AParcel_writeString(p, "json");
        AParcel_writeInt32(p, 2);
    });

    InfoData info;
    info.data = {1, 2};
    int32_t after = 0;
    ASSERT_EQ(info.readFromParcel(parcel.get()), STATUS_OK);
    ASSERT_EQ(AParcel_readInt32(parcel.get(), &after), STATUS_OK);
    EXPECT_EQ(info.jsonMsg, "json");
    EXPECT_EQ(info.dataType, 2);
    EXPECT_EQ(info.data, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(after, kAfterRecord);
}

// Each record with a size that does not describe it: negative, too small for itself, ending
// inside a field, or running past the parcel.
TEST(Parcelable, ASizeThatLiesIsRefused) {
    const std::vector<std::pair<const char*, int32_t>> sizes = {
        {"negative", -4},           {"zero", 0},
        {"smaller than itself", 3}, {"ends inside the first field", 6},
        {"past the data", 4096},    {"largest int", INT32_MAX},
    };
    auto body = [](AParcel* p) {
        AParcel_writeInt32(p, 1);
        AParcel_writeInt32(p, 2);
    };
    const std::vector<std::pair<const char*, std::function<binder_status_t(const AParcel*)>>>
        readers = {
            {"OptResult", [](const AParcel* p) { return OptResult().readFromParcel(p); }},
            {"InfoData", [](const AParcel* p) { return InfoData().readFromParcel(p); }},
            {"NativeHandle", [](const AParcel* p) { return NativeHandle().readFromParcel(p); }},
        };
    for (const auto& size : sizes) {
        for (const auto& reader : readers) {
            SCOPED_TRACE(std::string(reader.first) + ", size " + size.first);
            ndk::ScopedAParcel parcel = newParcel();
            writeRecord(parcel.get(), body, &size.second);
            EXPECT_NE(reader.second(parcel.get()), STATUS_OK);
        }
    }
}

TEST(Parcelable, AHandleRefusesADescriptorCountItCannotHold) {
    for (int32_t count : {-1, 3, INT32_MAX}) {
        SCOPED_TRACE(count);
        ndk::ScopedAParcel parcel = newParcel();
        writeRecord(parcel.get(), [count](AParcel* p) { AParcel_writeInt32(p, count); });
        NativeHandle handle;
        EXPECT_NE(handle.readFromParcel(parcel.get()), STATUS_OK);
        EXPECT_TRUE(handle.fds.empty());
    }
}

TEST(Parcelable, AHandleClosesItsDescriptorsWhenReleasedNotWhenMoved) {
    Pipe pipe = Pipe::holding("");
    const int readFd = pipe.readEnd.release();
    const int writeFd = pipe.writeEnd.release();
    ASSERT_TRUE(isOpen(readFd));
    {
        InfoData moved;
        {
            InfoData info;
            info.handle.fds.emplace_back(readFd);
            info.handle.fds.emplace_back(writeFd);
            moved = std::move(info);
        }
        EXPECT_TRUE(isOpen(readFd));
        EXPECT_TRUE(isOpen(writeFd));
    }
    EXPECT_FALSE(isOpen(readFd));
    EXPECT_FALSE(isOpen(writeFd));
}

}  // namespace
}  // namespace host_aidl_test
