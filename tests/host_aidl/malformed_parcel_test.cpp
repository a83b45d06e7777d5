// Stubs fed parcels no proxy would send: each is refused with a failed transaction, the
// implementation is never called, and the stub keeps serving well-formed calls.
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "TestInterfaces.h"

namespace host_aidl_test {
namespace {

struct MalformedCase {
    const char* name;
    transaction_code_t code;
    std::vector<int32_t> words;  // the parcel's data, one int32 each
};

std::vector<uint8_t> bytesOf(const std::vector<int32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * sizeof(int32_t));
    if (!words.empty())
        std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

binder_status_t transactBytes(const ndk::SpAIBinder& binder, transaction_code_t code,
                              const std::vector<int32_t>& words) {
    const std::vector<uint8_t> bytes = bytesOf(words);
    ndk::ScopedAParcel in(binder_host::newParcelFromBytes(bytes.data(), bytes.size()));
    ndk::ScopedAParcel out;
    return AIBinder_transact(binder.get(), code, in.getR(), out.getR(), 0);
}

// 16777213 and 16777214 are where the meta calls would sit without FIRST_CALL_TRANSACTION;
// only the latter is taken (getInterfaceHash).
const std::vector<transaction_code_t> kUnknownCodes = {
    0, 4, 1000, 16777212, 16777213, LAST_CALL_TRANSACTION + 1, UINT32_MAX};

// Shared by every method that takes a record.
std::vector<MalformedCase> recordCases(transaction_code_t code) {
    return {
        {"empty", code, {}},
        {"null record", code, {0}},
        {"marker only", code, {1}},
        {"negative size", code, {1, -1}},
        {"zero size", code, {1, 0}},
        {"size past the data", code, {1, 1000}},
        {"largest size", code, {1, INT32_MAX}},
        {"huge text length", code, {1, 12, INT32_MAX, 0}},
        {"negative text length", code, {1, 12, -7, 0}},
        // Records whose text "" and dataType 0 are fine but whose later fields are not.
        {"handle with a huge descriptor count", code, {1, 28, 0, 0, 0, 1, 8, INT32_MAX}},
        {"handle naming a descriptor the parcel lacks", code, {1, 32, 0, 0, 0, 1, 12, 1, 0}},
        {"huge byte array length", code, {1, 36, 0, 0, 0, 1, 12, 0, 0, INT32_MAX}},
    };
}

TEST(MalformedParcel, TheConnectStubRefusesThemAndKeepsServing) {
    const binder_host::PeerId peer = binder_host::newPeer("service");
    std::shared_ptr<RecordingConnect> service;
    ndk::SpAIBinder binder;
    {
        binder_host::PeerScope scope(peer);
        service = ndk::SharedRefBase::make<RecordingConnect>();
        binder = service->asBinder();
    }
    const std::vector<MalformedCase> cases = {
        {"registerSessionCallback: empty",
         IAudioRemoteConnect::TRANSACTION_registerSessionCallback,
         {}},
        {"registerSessionCallback: reference to no binder",
         IAudioRemoteConnect::TRANSACTION_registerSessionCallback,
         {0}},
        {"postMsg: empty", IAudioRemoteConnect::TRANSACTION_postMsg, {}},
        {"postMsg: key code only", IAudioRemoteConnect::TRANSACTION_postMsg, {40001}},
        {"postMsg: huge text length", IAudioRemoteConnect::TRANSACTION_postMsg, {40001, INT32_MAX}},
        {"postMsg: negative text length", IAudioRemoteConnect::TRANSACTION_postMsg, {40001, -2}},
        {"postMsg: text length without text",
         IAudioRemoteConnect::TRANSACTION_postMsg,
         {40001, 100}},
        {"postMsg: text without its terminating zero",
         IAudioRemoteConnect::TRANSACTION_postMsg,
         {40001, 3, 0x41414141}},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(transactBytes(binder, c.code, c.words), STATUS_OK);
    }
    for (transaction_code_t code : kUnknownCodes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(transactBytes(binder, code, {1, 2, 3}), STATUS_UNKNOWN_TRANSACTION);
    }
    EXPECT_TRUE(service->calls.empty());

    OptResult result;
    EXPECT_TRUE(IAudioRemoteConnect::fromBinder(binder)->postMsg(40001, "{}", &result).isOk());
    EXPECT_EQ(service->calls, std::vector<std::string>{"postMsg"});
}

TEST(MalformedParcel, TheCallbackStubRefusesThemAndKeepsServing) {
    const binder_host::PeerId peer = binder_host::newPeer("client");
    std::shared_ptr<RecordingCallback> client;
    ndk::SpAIBinder binder;
    {
        binder_host::PeerScope scope(peer);
        client = ndk::SharedRefBase::make<RecordingCallback>();
        binder = client->asBinder();
    }
    std::vector<MalformedCase> cases = {
        {"sendMsg: empty", IAudioRemoteConnectCallback::TRANSACTION_sendMsg, {}},
        {"sendMsg: code only", IAudioRemoteConnectCallback::TRANSACTION_sendMsg, {60001}},
        {"sendMsg: huge text length",
         IAudioRemoteConnectCallback::TRANSACTION_sendMsg,
         {60001, INT32_MAX}},
    };
    for (transaction_code_t code : {IAudioRemoteConnectCallback::TRANSACTION_readStreamBuffer,
                                    IAudioRemoteConnectCallback::TRANSACTION_writeStreamBuffer}) {
        for (const MalformedCase& c : recordCases(code))
            cases.push_back(c);
    }
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " (code " + std::to_string(c.code) + ")");
        EXPECT_NE(transactBytes(binder, c.code, c.words), STATUS_OK);
    }
    for (transaction_code_t code : kUnknownCodes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(transactBytes(binder, code, {}), STATUS_UNKNOWN_TRANSACTION);
    }
    EXPECT_TRUE(client->calls.empty());

    OptResult result;
    EXPECT_TRUE(
        IAudioRemoteConnectCallback::fromBinder(binder)->sendMsg(60001, "{}", &result).isOk());
    EXPECT_EQ(client->calls, std::vector<std::string>{"sendMsg"});
}

}  // namespace
}  // namespace host_aidl_test
