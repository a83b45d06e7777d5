// Stream buffers past what one binder call carries: the call fails as a failed transport, the
// library says so, and the next buffer goes through.
#include <cstdint>
#include <string>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include "UpcallFixture.h"
#include "device/Upcalls.h"

namespace ar_test {
namespace {

using VIR_AUDIO_REMOTE::ReadStreamBufferCB;
using VIR_AUDIO_REMOTE::WriteStreamBufferCB;

// Sends 2 MiB through the write and read upcalls to show that an oversized buffer costs only its
// own call. The fixture's client records what arrives, and the captured log shows the failure
// reported.
constexpr uint32_t kTwoMiB = 2 * 1024 * 1024;

// Matches an error line by its start, leaving whatever follows `msg: ` open.
bool LoggedStart(const host_log::LogCapture& log, const std::string& start) {
    for (const Line& line : ServerLines(log)) {
        if (line.first == ANDROID_LOG_ERROR && line.second.rfind(start, 0) == 0)
            return true;
    }
    return false;
}

TEST_F(UpcallTest, ATwoMiBWriteFailsAsATransportFailureAndTheNextOneArrives) {
    std::vector<uint8_t> large(kTwoMiB, 7);
    WriteStreamBufferCB("d1", "s1", 1, virtual_stream_data{0, kTwoMiB, {0, 0}, large.data()});
    // The oversized write must not reach the client at all, not even cut short.
    EXPECT_TRUE(client.requests().empty());
    EXPECT_TRUE(LoggedStart(log, "WriteStreamBufferCB: run failed: -129 msg: ")) << "no line";

    uint8_t small[4] = {1, 2, 3, 4};
    WriteStreamBufferCB("d1", "s1", 1, virtual_stream_data{0, 4, {0, 0}, small});
    ASSERT_EQ(client.requests().size(), 1u);
    EXPECT_EQ(client.requests()[0].data, std::vector<uint8_t>(small, small + 4));
}

TEST_F(UpcallTest, ATwoMiBReadAnswerFailsAsATransportFailure) {
    client.setAnswer({false, 0, "", std::vector<uint8_t>(kTwoMiB, 9)});
    // Starts as zeros while the answer is all nines, so a copied byte would show.
    std::vector<uint8_t> buffer(kTwoMiB);
    EXPECT_EQ(
        ReadStreamBufferCB("d1", "s1", 1, virtual_stream_data{0, kTwoMiB, {0, 0}, buffer.data()}),
        0);
    EXPECT_EQ(buffer[0], 0) << "bytes of a failed read were kept";
    EXPECT_TRUE(LoggedStart(log, "ReadStreamBufferCB: run failed: -129 msg: ")) << "no line";
}

}  // namespace
}  // namespace ar_test
