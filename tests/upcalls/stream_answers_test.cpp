// How the stream upcalls treat the device's buffer and the client's answer.
#include <cstdint>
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

// Script turns these values into client behaviour. The two failures can be told apart in the log,
// where FailedStatus shows up as -5 and PeerDead as -129.
enum class Transport { Ok, FailedStatus, PeerDead };

// An expected error line; a trailing '*' matches any rest (the status's own message).
void ExpectErrorLines(const host_log::LogCapture& log, const std::vector<std::string>& expected) {
    const std::vector<Line> lines = ServerLines(log);
    // Stops here on a mismatch, since the loop indexes both vectors with one counter. ASSERT
    // leaves only this helper, so the calling test still runs its remaining checks. An empty
    // expected list demands that ServerLines returns nothing at all.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].first, ANDROID_LOG_ERROR) << lines[i].second;
        const std::string& want = expected[i];
        // The empty check comes first because back() on an empty string is undefined.
        if (!want.empty() && want.back() == '*') {
            // Searching backwards from position 0 can only match at the start, which makes this a
            // prefix test. For "WriteStreamBufferCB*" the line has to begin with the text before
            // the star.
            EXPECT_EQ(lines[i].second.rfind(want.substr(0, want.size() - 1), 0), 0u)
                << lines[i].second;
        } else {
            EXPECT_EQ(lines[i].second, want);
        }
    }
}

// Overwrites failStatus from transport, so the false that callers put in the first field is only a
// placeholder. It has to run before the upcall, as it both sets the answer and kills the client.
void Script(FakeClient& client, Transport transport, ClientAnswer answer) {
    answer.failStatus = transport == Transport::FailedStatus;
    client.setAnswer(std::move(answer));
    if (transport == Transport::PeerDead) {
        client.kill();
    }
}

struct WriteAnswerCase {
    const char* name;
    Transport transport;
    int ret;
    // The complete expected log; an accepted write leaves it empty.
    std::vector<std::string> lines;
};

void PrintTo(const WriteAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

const WriteAnswerCase kWriteAnswers[] = {
    {"Accepted", Transport::Ok, 0, {}},
    {"Refused", Transport::Ok, 5, {"WriteStreamBufferCB: ret error: 5"}},
    {"FailedStatus", Transport::FailedStatus, 0, {"WriteStreamBufferCB: run failed: -5 msg: *"}},
    {"PeerDead", Transport::PeerDead, 0, {"WriteStreamBufferCB: run failed: -129 msg: *"}},
};

class WriteAnswerTest : public UpcallTest, public ::testing::WithParamInterface<WriteAnswerCase> {};

TEST_P(WriteAnswerTest, Logged) {
    const WriteAnswerCase& c = GetParam();
    Script(client, c.transport, {false, c.ret, "", {}});
    // Two bytes, matching the length of 2 announced in the stream data.
    uint8_t buffer[2] = {1, 2};
    WriteStreamBufferCB("d1", "s1", 1, virtual_stream_data{0, 2, {0, 0}, buffer});
    ExpectErrorLines(log, c.lines);
    ExpectConnectLockFree("afterwards");
}

INSTANTIATE_TEST_SUITE_P(Write, WriteAnswerTest, ::testing::ValuesIn(kWriteAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

struct WriteRefusalCase {
    const char* name;
    // The announced length, independent of the memory that really exists. It is unsigned so that
    // values beyond the int32 range can be expressed.
    uint32_t len;
    bool nullData;
    std::string line;
};

void PrintTo(const WriteRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// A null pointer is refused for length 0 as well as 4. The length limit is probed at 2147483648,
// one more than int32 can hold, and at the uint32 maximum.
const WriteRefusalCase kWriteRefusals[] = {
    {"NullDataEmpty", 0, true, "WriteStreamBufferCB: data null"},
    {"NullData", 4, true, "WriteStreamBufferCB: data null"},
    // The buffer is never read: the size alone refuses.
    {"LenPastInt32", 2147483648u, false, "WriteStreamBufferCB*"},
    {"LenMax", 4294967295u, false, "WriteStreamBufferCB*"},
};

class WriteRefusalTest : public UpcallTest,
                         public ::testing::WithParamInterface<WriteRefusalCase> {};

TEST_P(WriteRefusalTest, ClientNotCalled) {
    const WriteRefusalCase& c = GetParam();
    // Only four bytes exist although a row may announce up to 4294967295, so the upcall has to
    // refuse before it touches the data.
    uint8_t buffer[4] = {};
    WriteStreamBufferCB("d1", "s1", 1,
                        virtual_stream_data{0, c.len, {0, 0}, c.nullData ? nullptr : buffer});
    // The refusal must happen before a request goes out, not after the client has answered.
    EXPECT_TRUE(client.requests().empty());
    ExpectErrorLines(log, {c.line});
    ExpectConnectLockFree("afterwards");
}

INSTANTIATE_TEST_SUITE_P(Write, WriteRefusalTest, ::testing::ValuesIn(kWriteRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Differs from zero and from the bytes the client answers with, so both a stray copy and a cleared
// buffer would show up.
constexpr uint8_t kUntouched = 0xaa;

struct ReadCase {
    const char* name;
    Transport transport;
    int ret;
    std::vector<uint8_t> answered;
    uint32_t len;  // the device's buffer is 8 bytes; len may announce less
    bool nullData;
    // The number of bytes placed in the buffer; 0 for a failure as well as for an empty answer.
    int expected;
    std::vector<uint8_t> buffer;  // after the call
    std::vector<std::string> lines;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// Must stay above kReads, whose rows copy it. Globals in one source file are initialized from top
// to bottom, so in the other order the rows would copy a vector not yet constructed.
const std::vector<uint8_t> kFresh(8, kUntouched);

// In LongAnswer the client sends 6 bytes for a len of 4: the result is 4 and the last four bytes
// keep 0xaa. A null pointer is an error only if there are bytes to place, so NothingIntoNullData
// logs nothing, unlike a write with null data and length 0.
const ReadCase kReads[] = {
    {"ShortAnswer",
     Transport::Ok,
     0,
     {1, 2, 3},
     8,
     false,
     3,
     {1, 2, 3, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched},
     {}},
    {"FullAnswer",
     Transport::Ok,
     0,
     {1, 2, 3, 4, 5, 6, 7, 8},
     8,
     false,
     8,
     {1, 2, 3, 4, 5, 6, 7, 8},
     {}},
    {"NoBytes", Transport::Ok, 0, {}, 8, false, 0, kFresh, {}},
    {"RefusedWithBytes",
     Transport::Ok,
     -1,
     {1, 2, 3},
     8,
     false,
     0,
     kFresh,
     {"ReadStreamBufferCB: aidlReturn ret error: -1"}},
    // More than announced: only len bytes land, the rest of the memory stays as it was.
    {"LongAnswer",
     Transport::Ok,
     0,
     {1, 2, 3, 4, 5, 6},
     4,
     false,
     4,
     {1, 2, 3, 4, kUntouched, kUntouched, kUntouched, kUntouched},
     {"ReadStreamBufferCB*"}},
    {"BytesIntoNullData",
     Transport::Ok,
     0,
     {1, 2},
     8,
     true,
     0,
     kFresh,
     {"ReadStreamBufferCB: data null"}},
    {"NothingIntoNullData", Transport::Ok, 0, {}, 8, true, 0, kFresh, {}},
    {"FailedStatus",
     Transport::FailedStatus,
     0,
     {1},
     8,
     false,
     0,
     kFresh,
     {"ReadStreamBufferCB: run failed: -5 msg: *"}},
    {"PeerDead",
     Transport::PeerDead,
     0,
     {1},
     8,
     false,
     0,
     kFresh,
     {"ReadStreamBufferCB: run failed: -129 msg: *"}},
};

class ReadTest : public UpcallTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTest, PlacesAnswerInBuffer) {
    const ReadCase& c = GetParam();
    Script(client, c.transport, {false, c.ret, "", c.answered});
    // A fresh copy for each test, always 8 bytes long even if len announces fewer.
    std::vector<uint8_t> buffer = kFresh;

    const int result = ReadStreamBufferCB(
        "d1", "s1", 2, virtual_stream_data{0, c.len, {0, 0}, c.nullData ? nullptr : buffer.data()});

    EXPECT_EQ(result, c.expected);
    // Compares all 8 bytes, which also catches a write past len. In the rows with null data the
    // upcall never receives this buffer, so it stays fresh.
    EXPECT_EQ(buffer, c.buffer);
    ExpectErrorLines(log, c.lines);
    ExpectConnectLockFree("afterwards");
}

INSTANTIATE_TEST_SUITE_P(Read, ReadTest, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

// The LongAnswer row only matches the start of the error line; this test checks that the line
// holds the answered and the announced count.
TEST_F(UpcallTest, LongReadLogsBothCounts) {
    // The parentheses matter: they make six bytes of value 1, while braces would make the two
    // bytes 6 and 1.
    client.setAnswer({false, 0, "", std::vector<uint8_t>(6, 1)});
    uint8_t buffer[4] = {};
    ReadStreamBufferCB("d1", "s1", 2, virtual_stream_data{0, 4, {0, 0}, buffer});
    const std::vector<Line> lines = ServerLines(log);
    ASSERT_EQ(lines.size(), 1u);
    // Looks for single digits anywhere in the line, so the wording and the order of the counts
    // stay free.
    EXPECT_NE(lines[0].second.find('6'), std::string::npos) << lines[0].second;
    EXPECT_NE(lines[0].second.find('4'), std::string::npos) << lines[0].second;
}

}  // namespace
}  // namespace ar_test
