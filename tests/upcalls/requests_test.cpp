// What the client receives for each upcall: code, exact text, data type and bytes.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include "UpcallFixture.h"
#include "device/Upcalls.h"

namespace ar_test {
namespace {

using namespace VIR_AUDIO_REMOTE;
using Kind = ClientRequest::Kind;

// Pins down what the client receives, one table row per upcall. `ClientReceivesExactRequest` makes
// the row's call, takes the requests the fake client recorded and compares every field, with the
// JSON as exact text, so key order and number format count too. The tests after it cover what a
// request alone can't show: the device's own buffer, the masking of ids in the log, and the entry
// lines.
struct RequestCase {
    const char* name;
    std::function<void()> call;
    Kind kind;
    int32_t code;
    std::string text;
    int32_t dataType;
    std::vector<uint8_t> data;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

uint8_t gWriteBytes[4] = {0xde, 0xad, 0xbe, 0xef};

// The keys appear in alphabetical order at every level. The device type passed to a session upcall
// is not part of the text. The extreme numbers check signs: 4294967295 must not turn into -1, and
// a session id of -1 must stay negative.
const RequestCase kRequestCases[] = {
    {"OpenCtrlSession",
     [] { OpenCtrlSessionCB("d1", "s1", 0); },
     Kind::SendMsg,
     60001,
     R"({"deviceId":"d1","serviceId":"s1"})",
     0,
     {}},
    {"CloseCtrlSession",
     [] { CloseCtrlSessionCB("d1", "s1", 7, 1); },
     Kind::SendMsg,
     60002,
     R"({"deviceId":"d1","serviceId":"s1","sessionId":7})",
     0,
     {}},
    {"OpenDataSession",
     [] { OpenDataSessionCB("d1", "s1", 1); },
     Kind::SendMsg,
     60003,
     R"({"deviceId":"d1","serviceId":"s1"})",
     0,
     {}},
    {"CloseDataSession",
     [] { CloseDataSessionCB("d1", "s1", -1, 0); },
     Kind::SendMsg,
     60004,
     R"({"deviceId":"d1","serviceId":"s1","sessionId":-1})",
     0,
     {}},
    {"SetParameter",
     [] {
         // In order: sample rate, channel mask, audio format.
         SetParameterCB("d1", "s1", -1, 0, audio_parameter_profile{4294967295u, 12, 1});
     },
     Kind::SendMsg,
     60005,
     R"({"audioFormat":1,"channelMask":12,"deviceId":"d1","sampleRate":4294967295,)"
     R"("serviceId":"s1","sessionId":-1})",
     0,
     {}},
    {"WriteStream",
     [] {
         // In order: type, length, the two reserved numbers and the bytes. The first four travel
         // in `head`, the bytes separately as data.
         WriteStreamBufferCB("d1", "s1", -1,
                             virtual_stream_data{4294967295u, 4, {4294967295u, 7}, gWriteBytes});
     },
     Kind::Write,
     0,
     R"({"deviceId":"d1","head":{"len":4,"streamReserved":[{"reserved":4294967295},)"
     R"({"reserved":7}],"type":4294967295},"serviceId":"s1","sessionId":-1})",
     2,
     {0xde, 0xad, 0xbe, 0xef}},
    {"WriteStreamEmpty",
     [] {
         // The pointer is valid but the length is 0, so the request still goes out and carries no
         // bytes.
         WriteStreamBufferCB("d1", "s1", 3, virtual_stream_data{1, 0, {0, 0}, gWriteBytes});
     },
     Kind::Write,
     0,
     R"({"deviceId":"d1","head":{"len":0,"streamReserved":[{"reserved":0},{"reserved":0}],)"
     R"("type":1},"serviceId":"s1","sessionId":3})",
     2,
     {}},
    {"ReadStream",
     [] {
         uint8_t buffer[8] = {};
         // Only the length 8 reaches the client; the type 5 and the reserved 6 and 7 are left out
         // of a read's `head`.
         ReadStreamBufferCB("d1", "s1", 3, virtual_stream_data{5, 8, {6, 7}, buffer});
     },
     Kind::Read,
     0,
     R"({"deviceId":"d1","head":{"len":8},"serviceId":"s1","sessionId":3})",
     0,
     {}},
};

class RequestTest : public UpcallTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, ClientReceivesExactRequest) {
    const RequestCase& c = GetParam();
    c.call();

    const std::vector<ClientRequest> requests = client.requests();
    // Stops the test before `requests[0]` is used on an empty list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, c.kind);
    EXPECT_EQ(requests[0].code, c.code);
    EXPECT_EQ(requests[0].text, c.text);
    EXPECT_EQ(requests[0].dataType, c.dataType);
    EXPECT_EQ(requests[0].data, c.data);
    ExpectConnectLockFree("afterwards");
}

INSTANTIATE_TEST_SUITE_P(Upcalls, RequestTest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpcallTest, WriteLeavesDeviceBufferUnchanged) {
    uint8_t buffer[4] = {1, 2, 3, 4};
    // The client answers a write with bytes of its own, which must not be copied into the device's
    // buffer.
    client.setResponder([](const ClientRequest&) { return ClientAnswer{false, 0, "", {9, 9}}; });
    WriteStreamBufferCB("d1", "s1", 0, virtual_stream_data{0, 4, {0, 0}, buffer});
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

// Identifiers are masked in the open-control entry line only, never in the request.
struct MaskCase {
    const char* deviceId;
    const char* masked;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.deviceId;
}

class MaskTest : public UpcallTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(MaskTest, EntryLineMasksRequestDoesNot) {
    const MaskCase& c = GetParam();
    client.setAnswer({false, 0, R"({"sessionId":1})", {}});
    OpenCtrlSessionCB(c.deviceId, "s", 0);

    // The one-letter service id becomes a single star. For the device id `abcdefgh` the line keeps
    // the first and last letters with six stars between them.
    EXPECT_TRUE(log.contains(ANDROID_LOG_INFO, std::string("OpenCtrlSessionCB deviceId ") +
                                                   c.masked + " serviceId * type 0"));
    const std::vector<ClientRequest> requests = client.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text,
              std::string(R"({"deviceId":")") + c.deviceId + R"(","serviceId":"s"})");
}

// Covers each way the mask behaves: nothing for an empty id, a star for one letter, the first
// letter and a star for two, and both end letters from three on.
INSTANTIATE_TEST_SUITE_P(Lengths, MaskTest,
                         ::testing::Values(MaskCase{"", ""}, MaskCase{"a", "*"},
                                           MaskCase{"ab", "a*"}, MaskCase{"abc", "a*c"},
                                           MaskCase{"abcdefgh", "a******h"}));

TEST_F(UpcallTest, SessionEntryLinesNameTheUpcall) {
    // `OpenCtrlSessionCB` is not listed, because its entry line also carries ids and type and is
    // checked in `MaskTest`.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { CloseCtrlSessionCB("d1", "s1", 1, 0); }, "CloseCtrlSessionCB"},
        {[] { SetParameterCB("d1", "s1", 1, 0, {}); }, "SetParameterCB"},
        {[] { OpenDataSessionCB("d1", "s1", 0); }, "OpenDataSessionCB"},
        {[] { CloseDataSessionCB("d1", "s1", 1, 0); }, "CloseDataSessionCB"},
    };
    for (const auto& [call, name] : cases) {
        // Without this, `front()` would still be the line of the first upcall in the list.
        log.clear();
        call();
        // `front()` on an empty vector is undefined, so a missing line has to stop the test here.
        ASSERT_FALSE(ServerLines(log).empty()) << name;
        EXPECT_EQ(ServerLines(log).front(), Line(ANDROID_LOG_INFO, name));
    }
}

}  // namespace
}  // namespace ar_test
