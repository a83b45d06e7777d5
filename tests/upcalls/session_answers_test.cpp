// How the session upcalls evaluate the client's answer.
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include "UpcallFixture.h"
#include "device/Upcalls.h"

namespace ar_test {
namespace {

using namespace VIR_AUDIO_REMOTE;

// One row per upcall that opens a session and returns an int. The shared function pointer type
// lets a single test body drive both upcalls, so a new row must have the same signature.
struct OpenUpcall {
    const char* name;
    int (*call)(const char*, const char*, int);
    const char* transactionError;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const OpenUpcall& c, std::ostream* os) {
    *os << c.name;
}

const OpenUpcall kOpenUpcalls[] = {
    {"OpenCtrlSessionCB", OpenCtrlSessionCB,
     "OpenCtrlSessionCB: AudioRemoteConnect: openControlSession transaction error"},
    {"OpenDataSessionCB", OpenDataSessionCB,
     "OpenDataSessionCB :AudioRemoteConnect: openDataSession transaction error"},
};

// The order of the enumerators matters: OneWayName uses their values as array indexes.
enum class Transport { Ok, FailedStatus, PeerDead };

struct OpenAnswerCase {
    const char* name;
    Transport transport;
    // A nonzero value is a refusal by the client; the upcall then returns -1 whatever info holds.
    int ret;
    const char* info;
    int expected;
    bool lookupWarns;  // the codec's warnings are expected
};

void PrintTo(const OpenAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

// An integer member is returned as it is, even a negative one such as -5. A missing member, a null
// and a value of the wrong type each have their own code, while text that is not JSON shares
// -192001 with the missing member.
const OpenAnswerCase kOpenAnswers[] = {
    {"SessionId", Transport::Ok, 0, R"({"sessionId":12})", 12, false},
    {"NegativeSessionId", Transport::Ok, 0, R"({"sessionId":-5})", -5, false},
    {"NoMember", Transport::Ok, 0, "{}", -192001, true},
    {"NullMember", Transport::Ok, 0, R"({"sessionId":null})", -192002, true},
    {"StringMember", Transport::Ok, 0, R"({"sessionId":"12"})", -192003, true},
    {"NotJson", Transport::Ok, 0, "session 12", -192001, true},
    // info is not looked at when ret refuses: an unparsable text must not warn.
    {"Refused", Transport::Ok, 3, "session 12", -1, false},
    {"FailedStatus", Transport::FailedStatus, 0, "", -1, false},
    {"PeerDead", Transport::PeerDead, 0, "", -1, false},
};

class OpenAnswerTest
    : public UpcallTest,
      public ::testing::WithParamInterface<std::tuple<OpenUpcall, OpenAnswerCase>> {};

TEST_P(OpenAnswerTest, ResultAndLog) {
    const auto& [upcall, c] = GetParam();
    // FailedStatus travels inside the scripted answer, whereas PeerDead needs the client killed
    // before the upcall runs.
    client.setAnswer({c.transport == Transport::FailedStatus, c.ret, c.info, {}});
    if (c.transport == Transport::PeerDead) {
        client.kill();
    }

    EXPECT_EQ(upcall.call("d1", "s1", 0), c.expected);

    const std::vector<Line> lines = ServerLines(log);
    int warnings = 0;
    int errors = 0;
    for (const Line& line : lines) {
        // Each comparison adds 0 or 1, so both levels are counted in one pass.
        warnings += line.first == ANDROID_LOG_WARN;
        errors += line.first == ANDROID_LOG_ERROR;
    }
    // Only the presence of warnings is checked, so the lookup may log one or several of them.
    EXPECT_EQ(warnings > 0, c.lookupWarns);
    const bool transactionFailed = c.transport != Transport::Ok;
    EXPECT_EQ(log.contains(ANDROID_LOG_ERROR, upcall.transactionError), transactionFailed);
    // A failed transport or a refusal logs exactly one error. A bad sessionId logs none: the
    // NotJson row returns -192001 with warnings alone.
    EXPECT_EQ(errors, (transactionFailed || c.ret != 0) ? 1 : 0);
    if (c.ret != 0) {
        bool named = false;
        for (const Line& line : lines) {
            // The name and the ret value must stand in the same error line, but its wording is
            // left open. Rows with a failed transport have ret 0 and skip this block.
            named |= line.first == ANDROID_LOG_ERROR &&
                     line.second.find(upcall.name) != std::string::npos &&
                     line.second.find(std::to_string(c.ret)) != std::string::npos;
        }
        EXPECT_TRUE(named) << "no error line naming the upcall and ret";
    }

    // Only the control open reports the raw answer, on every path that reached the client.
    const std::string answerLine = std::string("OpenCtrlSessionCB: openControlSession result ") +
                                   std::to_string(transactionFailed ? 0 : c.ret) + " info " +
                                   (transactionFailed ? "" : c.info);
    // The function pointer tells the two opens apart. For the Refused row the control open must
    // log "result 3 info session 12"; after a failed transport it must log result 0 and an empty
    // info. The data open must not log this line in either case.
    const bool isCtrl = upcall.call == OpenCtrlSessionCB;
    EXPECT_EQ(log.contains(ANDROID_LOG_DEBUG, answerLine), isCtrl);
    ExpectConnectLockFree("afterwards");
}

// Two upcalls times nine answers give 18 tests, so a new row in either table is crossed with the
// whole other table.
INSTANTIATE_TEST_SUITE_P(Answers, OpenAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(kOpenUpcalls),
                                            ::testing::ValuesIn(kOpenAnswers)),
                         [](const auto& info) {
                             // Yields names such as OpenCtrlSessionCB_NoMember. GoogleTest
                             // requires them to be unique and to hold only letters, digits and
                             // underscores, which also binds the name fields of both tables.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The upcalls differ in their parameters, so each row wraps a complete call with its arguments. No
// result comes back through call, which leaves the log as the evidence.
struct OneWayUpcall {
    // Also the exact text of the info line that the test expects first, not just a label.
    const char* name;
    std::function<void()> call;
    const char* transactionError;
};

void PrintTo(const OneWayUpcall& c, std::ostream* os) {
    *os << c.name;
}

const OneWayUpcall kOneWayUpcalls[] = {
    {"CloseCtrlSessionCB", [] { CloseCtrlSessionCB("d1", "s1", 4, 0); },
     "CloseCtrlSessionCB: AudioRemoteConnect: closeControlSession transaction error"},
    {"SetParameterCB",
     [] {
         SetParameterCB("d1", "s1", 4, 1, {48000, 3, 1});
     },
     "SetParameterCB: AudioRemoteConnect: setAudioParameter transaction error"},
    {"CloseDataSessionCB", [] { CloseDataSessionCB("d1", "s1", 4, 0); },
     "CloseDataSessionCB: AudioRemoteConnect: closeDataSession transaction error"},
};

class OneWayTest : public UpcallTest,
                   public ::testing::WithParamInterface<std::tuple<OneWayUpcall, Transport>> {};

// The answer of a one-way request is not evaluated; only a failed call is logged.
TEST_P(OneWayTest, OnlyFailedTransportIsLogged) {
    const auto& [upcall, transport] = GetParam();
    // The ret of 3 and the unparsable info are set for all transports. If the upcall evaluated
    // either one, an extra line would break the exact comparison below.
    client.setAnswer({transport == Transport::FailedStatus, 3, "not json", {}});
    if (transport == Transport::PeerDead) {
        client.kill();
    }

    upcall.call();

    // The whole log is compared, order included: the info line first, then the error if the
    // transport failed.
    std::vector<Line> expected = {{ANDROID_LOG_INFO, upcall.name}};
    if (transport != Transport::Ok) {
        expected.emplace_back(ANDROID_LOG_ERROR, upcall.transactionError);
    }
    EXPECT_EQ(ServerLines(log), expected);
    ExpectConnectLockFree("afterwards");
}

// Transport::Ok is shown as Ret3 because this test always scripts ret 3. A new enumerator needs an
// entry in kTransport at the same position, otherwise the index runs past the array.
std::string OneWayName(const ::testing::TestParamInfo<std::tuple<OneWayUpcall, Transport>>& info) {
    const char* const kTransport[] = {"Ret3", "FailedStatus", "PeerDead"};
    return std::string(std::get<0>(info.param).name) + "_" +
           kTransport[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Answers, OneWayTest,
                         ::testing::Combine(::testing::ValuesIn(kOneWayUpcalls),
                                            ::testing::Values(Transport::Ok,
                                                              Transport::FailedStatus,
                                                              Transport::PeerDead)),
                         OneWayName);

}  // namespace
}  // namespace ar_test
