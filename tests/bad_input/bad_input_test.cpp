// Malformed and extreme inputs at every door of the library — the client's messages, the JSON
// functions, the device's upcalls and the client's answers — with the result and the log line
// each one gets. Each row runs under a bound: a hang fails the run instead of stalling it.
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_manager.h>
#include <android/log.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>
#include <host/log_capture.h>
#include <json/json.h>

#include "FakeClient.h"
#include "FakeDevice.h"
#include "JsonTexts.h"
#include "LogTag.h"
#include "ServiceInstance.h"
#include "connection/AudioRemoteConnect.h"
#include "device/Upcalls.h"
#include "json/JsonUtil.h"

namespace ar_test {
namespace {

using namespace VIR_AUDIO_REMOTE;

constexpr const char* kInstance = VIR_AUDIO_REMOTE::kServiceInstance;
// Limits only the row's own call. The fixture's set-up and tear-down and the follow-up post run
// outside it.
constexpr auto kBound = std::chrono::seconds(20);
// Just under what one binder call may carry (1 MiB less 8 KiB) with the rest of its parcel.
constexpr size_t kMiB = 1000 * 1024;
// Far past the JSON reader's limit of 1000 levels, which the rows with 1001 levels probe exactly.
// Recursion without a limit could exhaust the stack at this depth.
constexpr int kDeep = 100000;

// A published service with its device open and a client registered, as in service.
struct World {
    // Members are destroyed in reverse order, so the log capture goes first and the fake device
    // last, after the service handle and the client that use it.
    FakeDevice device;
    FakeClient client{"bad-input-client"};
    ndk::SpAIBinder service;
    host_log::LogCapture log;
};

// What a row produced: the call's result, and what it handed on (the device's calls, the
// client's request, the bytes in the device's buffer), rendered as text.
struct Outcome {
    // For a post this is the ret the client got back, for an upcall its return value, and for a
    // JSON function its return code.
    int result;
    std::string detail;
};

// One row of the table. `run` acts on a fresh World and reports an Outcome; the test compares that
// with `expected` and then looks for `line` at `priority` in the captured log.
struct BadInput {
    const char* name;
    // Runs on a thread of its own, after Rows() has returned, so the closure must own copies of
    // its inputs or point at literals.
    std::function<Outcome(World&)> run;
    Outcome expected;
    // ANDROID_LOG_UNKNOWN means that no log line is checked and `line` is ignored.
    int priority;
    // A line that must be logged; a trailing '*' matches any rest (lines are cut at ~4 KiB).
    std::string line;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInput. Without it a failure would dump the raw bytes of the row instead of its name.
void PrintTo(const BadInput& row, std::ostream* os) {
    *os << row.name;
}

// Gives 1,024,000 bytes, the count that appears in the expected texts.
std::string Big(char fill) {
    return std::string(kMiB, fill);
}

// "entry(arg,arg)" for every device call the row caused.
std::string DeviceCalls(const FakeDevice& device) {
    // Calls are joined by single spaces, in the order the fake returns them. The text stays empty
    // when nothing reached the device, which is how a row states that an input was refused before
    // it got there.
    std::string text;
    for (const DeviceCall& call : device.calls()) {
        text += (text.empty() ? "" : " ") + call.entry + "(";
        for (size_t i = 0; i < call.args.size(); ++i) {
            text += (i == 0 ? "" : ",") + call.args[i];
        }
        text += ")";
    }
    return text;
}

// The client's requests, by their text (a request's bytes are summarised by their count).
std::string ClientRequests(const FakeClient& client) {
    std::string text;
    for (const ClientRequest& request : client.requests()) {
        text += (text.empty() ? "" : " ") + request.text;
        // Requests of every other kind get their byte count even when it is zero, hence the "+0B"
        // in the read rows.
        if (request.kind != ClientRequest::Kind::SendMsg) {
            text += "+" + std::to_string(request.data.size()) + "B";
        }
    }
    return text;
}

// Sends `text` under `keyCode` through the registered client. The detail lists every device call
// on record, so it depends on SetUp having cleared those made while registering.
std::function<Outcome(World&)> Post(int32_t keyCode, std::string text) {
    return [keyCode, text](World& w) {
        const OptResult result = w.client.post(w.service, keyCode, text);
        return Outcome{result.ret, DeviceCalls(w.device)};
    };
}

// On success the parsed value is written back as text and cut to 40 characters, which keeps a huge
// document comparable: the one-MiB array becomes `["` and 38 times 'a'. On failure the detail is
// empty.
std::function<Outcome(World&)> Parse(std::string text) {
    return [text](World&) {
        Json::Value value;
        const int rc = JsonUtil::StringToJsonValue(text, value);
        // Hides the captured input from here on; what is returned is the rewritten text.
        std::string text;
        if (rc == 0) {
            JsonUtil::JsonValueToString(value, text);
        }
        return Outcome{rc, text.substr(0, 40)};
    };
}

// Parses `text` (its result is not looked at) and reads `key` as a 32-bit integer or a text.
std::function<Outcome(World&)> ReadInt(std::string text, std::string key) {
    return [text, key](World&) {
        Json::Value value;
        JsonUtil::StringToJsonValue(text, value);
        // A marker: "42" in the detail shows that a failed read left the output variable
        // untouched.
        int32_t out = 42;
        const int rc = JsonUtil::JsonParseInt32(value, key, out);
        return Outcome{rc, std::to_string(out)};
    };
}

std::function<Outcome(World&)> ReadString(std::string text, std::string key) {
    return [text, key](World&) {
        Json::Value value;
        JsonUtil::StringToJsonValue(text, value);
        // The same kind of marker: "kept" must survive a failed read.
        std::string out = "kept";
        const int rc = JsonUtil::JsonParseString(value, key, out);
        // Long values are reported by size. Short ones are compared whole, including an embedded
        // NUL, so "a", NUL, "b" counts as three characters.
        return Outcome{rc, out.size() <= 40 ? out : std::to_string(out.size()) + " bytes"};
    };
}

// OpenCtrlSessionCB with the client answering `answer`.
std::function<Outcome(World&)> Open(ClientAnswer answer, const char* deviceId,
                                    const char* serviceId, int type) {
    // The ids are captured as bare pointers so that a row can pass null. Anything else passed here
    // must outlive the table, as string literals do.
    return [answer, deviceId, serviceId, type](World& w) {
        // Set before the upcall, since the client answers while the upcall is in progress. In an
        // answer the second field is the client's ret, the third its info text and the fourth its
        // bytes.
        w.client.setAnswer(answer);
        const int rc = OpenCtrlSessionCB(deviceId, serviceId, type);
        // "0 requests" tells a refusal inside the library from one decided after the client had
        // answered.
        return Outcome{rc, std::to_string(w.client.requests().size()) + " requests"};
    };
}

// Shows that odd ids still give a request that parses as a JSON object. The ids inside it are not
// compared. Unlike Open, this owns its strings, so they can be built at run time.
std::function<Outcome(World&)> OpenWithIds(std::string deviceId, std::string serviceId) {
    return [deviceId, serviceId](World& w) {
        // The session id in the info text is what the upcall is expected to return, so these rows
        // expect the result 1.
        w.client.setAnswer({false, 0, R"({"sessionId":1})", {}});
        const int rc = OpenCtrlSessionCB(deviceId.c_str(), serviceId.c_str(), 0);
        bool object = false;
        for (const ClientRequest& request : w.client.requests()) {
            Json::Value value;
            // The last request decides, and with no request at all the answer stays false.
            object = JsonUtil::StringToJsonValue(request.text, value) == 0 && value.isObject();
        }
        return Outcome{rc, object ? "client got an object" : "client got no object"};
    };
}

// ReadStreamBufferCB into a buffer of `size` bytes that claims `len`; the client sends
// `sent` bytes of 0x5A. Detail: the request, then the buffer ('.' for bytes left as they were).
std::function<Outcome(World&)> Read(uint32_t len, size_t size, size_t sent, bool nullData) {
    // `len` is what the library is told and `size` is what really exists, so a row can make them
    // disagree. With len 4, size 8 and a MiB sent, "ZZZZ...." proves that copying stopped at len.
    // With the largest len only 8 bytes are sent, which fit the real buffer.
    return [=](World& w) {
        w.client.setAnswer({false, 0, "", std::vector<uint8_t>(sent, 0x5A)});
        // Never empty, so that a zero length still comes with a real pointer.
        std::vector<uint8_t> buffer(size > 0 ? size : 1, 0);
        virtual_stream_data stream{};
        stream.len = len;
        stream.data = nullData ? nullptr : buffer.data();
        const int rc = ReadStreamBufferCB("d1", "s1", 7, stream);
        std::string bytes;
        // Shows at most the first 16 bytes. The spare byte allocated for size 0 is not shown, so
        // that row ends in "[]".
        for (size_t i = 0; i < size && i < 16; ++i) {
            bytes += buffer[i] == 0x5A ? 'Z' : '.';
        }
        return Outcome{rc, ClientRequests(w.client) + " [" + bytes + "]"};
    };
}

// WriteStreamBufferCB of a record that claims `len` over `size` real bytes.
std::function<Outcome(World&)> Write(uint32_t len, size_t size, int sessionId) {
    // The detail alone judges these rows, since the result below is a constant 0. A refused write
    // shows as "0 requests".
    return [=](World& w) {
        // Holds only `size` real bytes. The rows that claim 2 GiB and more have 16 behind them and
        // expect a refusal before anything is read.
        std::vector<uint8_t> buffer(size, 0x33);
        virtual_stream_data stream{};
        stream.len = len;
        stream.data = buffer.data();
        WriteStreamBufferCB("d1", "s1", sessionId, stream);
        std::string detail = std::to_string(w.client.requests().size()) + " requests";
        for (const ClientRequest& request : w.client.requests()) {
            // The comparison vector of `len` bytes is built only when a request arrived, so the
            // rows with refused lengths never allocate gigabytes here.
            const bool intact = request.data == std::vector<uint8_t>(len, 0x33);
            detail += std::string(", ") + (intact ? "bytes intact" : "bytes changed");
            // Keeps the text from the session id to the end, which leaves out the parts before it.
            // Were the key missing, substr would throw; the future carries the exception to the
            // test, which then fails.
            detail += ", " + request.text.substr(request.text.find("\"sessionId\""));
        }
        return Outcome{0, detail};
    };
}

// The members without their braces, so that a row can add members, put bytes in front of the
// document or append some after it.
const std::string kOk40001 = R"("sessionId":1,"OptRet":0)";

// How to read the expected results: a post whose text cannot be parsed gets -9, an unknown key
// code -8, a registration with bad ids -3, and an unregistration with bad ids or type -7. From the
// JSON functions, -192001 is a missing member, -192003 a value that is no 32-bit integer, -192004
// one that is no string, and -192007 a text that does not parse. The number after "type err" is
// JsonCpp's value type: 1 signed, 2 unsigned, 3 real, 4 string, 7 object.
std::vector<BadInput> Rows() {
    // A valid answer made huge by a padding member. Its row expects 7 as the result, so the id
    // must still be found, while the logged line is matched by its start only.
    const ClientAnswer session7{false, 0, R"({"sessionId":7,"pad":")" + Big('p') + "\"}", {}};
    // The NUL is added as a char because a string built from a C literal ends at the first NUL.
    // The device is expected to see the id as "a", since it receives C strings.
    const std::string embeddedNul =
        std::string(R"({"deviceId":"a)") + '\0' + R"(b","serviceId":"s1","type":0})";
    // A complete document, then a NUL and more text. Its row expects the document to be accepted
    // and the rest to have no effect.
    const std::string trailingNul = "{" + kOk40001 + "}" + '\0' + "trailing";
    return {
        // postMsg: texts that are empty, cut short, not UTF-8, huge, deep, repetitive.
        {"PostEmpty", Post(40001, ""), {-9, ""}, ANDROID_LOG_ERROR, "postMsg: msgData is empty"},
        {"PostTruncated",
         Post(40001, R"({"sessionId":1,"OptRet")"),
         {-9, ""},
         ANDROID_LOG_WARN,
         R"(StringToJsonValue convert ({"sessionId":1,"OptRet") failed.)"},
        {"PostTruncatedInString",
         Post(40004, R"({"deviceId":"abc)"),
         {-9, ""},
         ANDROID_LOG_ERROR,
         "postMsg: parse string to json failed"},
        {"PostNotUtf8OutsideStrings",
         Post(40001, "\xff\xfe{" + kOk40001 + "}"),
         {-9, ""},
         ANDROID_LOG_ERROR,
         "postMsg: parse string to json failed"},
        {"PostNotUtf8InsideString",
         Post(40004, SessionText("\xff\xfe", "s1", 0)),
         {0, "register_session(\xff\xfe,s1,0)"},
         ANDROID_LOG_INFO,
         "init register session start"},
        {"PostLoneSurrogateEscape",
         Post(40004, SessionText("\\ud800", "s1", 0)),
         {-9, ""},
         ANDROID_LOG_ERROR,
         "postMsg: parse string to json failed"},
        {"PostOneMiBValid",
         Post(40001, "{" + kOk40001 + R"(,"pad":")" + Big('x') + "\"}"),
         {0, "notify_open_control_session_result(1,0)"},
         ANDROID_LOG_INFO,
         "received notify open control session result"},
        {"PostOneMiBGarbage",
         Post(40001, "[" + Big('1')),
         {-9, ""},
         ANDROID_LOG_WARN,
         "StringToJsonValue convert ([1111*"},
        {"PostOneMiBDeviceId",
         Post(40004, SessionText(Big('d'), "s1", 0)),
         {-3, ""},
         ANDROID_LOG_ERROR,
         "initRegisterSession: deviceId or serviceId is invalid"},
        {"PostNestedArrays",
         Post(40001, Nested(kDeep, "1", "[", "]")),
         {-9, ""},
         ANDROID_LOG_ERROR,
         "postMsg: parse string to json failed"},
        {"PostNestedOnePastTheReadersLimit",
         Post(40001, Nested(1001, "1", "[", "]")),
         {-9, ""},
         ANDROID_LOG_ERROR,
         "postMsg: parse string to json failed"},
        {"PostNestedObjects",
         Post(40001, Nested(kDeep, "1", R"({"a":)", "}")),
         {-9, ""},
         ANDROID_LOG_ERROR,
         "postMsg: parse string to json failed"},
        {"PostDuplicateKeyLastWins",
         Post(40001, R"({"sessionId":1,"OptRet":0,"sessionId":2})"),
         {0, "notify_open_control_session_result(2,0)"},
         ANDROID_LOG_INFO,
         "received notify open control session result"},
        {"PostDuplicateKeyOfWrongKind",
         Post(40001, R"({"sessionId":1,"sessionId":"x","OptRet":0})"),
         {-192003, ""},
         ANDROID_LOG_WARN,
         "JsonParseInt32 convert failed. because member sessionId type err 4"},
        // Numbers past the 32-bit range, in both directions and as reals.
        {"PostIntJustPastMax",
         Post(40001, R"({"sessionId":2147483648,"OptRet":0})"),
         {-192003, ""},
         ANDROID_LOG_WARN,
         "JsonParseInt32 convert failed. because member sessionId type err 2"},
        {"PostIntJustPastMin",
         Post(40001, R"({"sessionId":-2147483649,"OptRet":0})"),
         {-192003, ""},
         ANDROID_LOG_WARN,
         "JsonParseInt32 convert failed. because member sessionId type err 1"},
        {"PostIntPast64Bits",
         Post(40001, R"({"sessionId":99999999999999999999,"OptRet":0})"),
         {-192003, ""},
         ANDROID_LOG_WARN,
         "JsonParseInt32 convert failed. because member sessionId type err 3"},
        {"PostRealOverflow",
         Post(40001, R"({"sessionId":1,"OptRet":1e400})"),
         {-9, ""},
         ANDROID_LOG_ERROR,
         "postMsg: parse string to json failed"},
        {"PostTypePast32Bits",
         Post(40005, R"({"deviceId":"d1","serviceId":"s1","type":4294967296})"),
         {-192003, ""},
         ANDROID_LOG_WARN,
         "JsonParseInt32 convert failed. because member type type err 2"},
        {"PostTypeNegative",
         Post(40005, SessionText("d1", "s1", -1)),
         {-7, ""},
         ANDROID_LOG_ERROR,
         "unInitRegisterSession: UNKNOW DeviceType -1"},
        {"PostKeyCodeMin",
         Post(INT32_MIN, "{" + kOk40001 + "}"),
         {-8, ""},
         ANDROID_LOG_INFO,
         "Invalid keyCode is -2147483648"},
        {"PostKeyCodeMax",
         Post(INT32_MAX, "{" + kOk40001 + "}"),
         {-8, ""},
         ANDROID_LOG_INFO,
         "Invalid keyCode is 2147483647"},
        // Identifiers at and past their limits.
        {"PostIdsAtLimits",
         Post(40004, SessionText(std::string(128, 'd'), std::string(64, 's'), 1)),
         {0, "register_session(" + std::string(128, 'd') + "," + std::string(64, 's') + ",1)"},
         ANDROID_LOG_INFO,
         "init register session start"},
        {"PostDeviceIdPastLimit",
         Post(40004, SessionText(std::string(129, 'd'), "s1", 0)),
         {-3, ""},
         ANDROID_LOG_ERROR,
         "initRegisterSession: deviceId or serviceId is invalid"},
        {"PostServiceIdPastLimit",
         Post(40005, SessionText("d1", std::string(65, 's'), 0)),
         {-7, ""},
         ANDROID_LOG_ERROR,
         "unInitRegisterSession: deviceId or serviceId is invalid"},
        // Embedded NUL bytes: the device's C strings end at the first one.
        {"PostRawNulInString",
         Post(40004, embeddedNul),
         {0, "register_session(a,s1,0)"},
         ANDROID_LOG_INFO,
         "init register session start"},
        {"PostEscapedNulInString",
         Post(40004, SessionText("a\\u0000b", "s1", 0)),
         {0, "register_session(a,s1,0)"},
         ANDROID_LOG_INFO,
         "init register session start"},
        {"PostNulAfterDocument",
         Post(40001, trailingNul),
         {0, "notify_open_control_session_result(1,0)"},
         ANDROID_LOG_INFO,
         "received notify open control session result"},
        {"PostMembersOfWrongKind",
         Post(40004, R"({"deviceId":{"a":1},"serviceId":"s","type":0})"),
         {-192004, ""},
         ANDROID_LOG_WARN,
         "JsonParseString convert failed. because member deviceId type err 7"},
        {"PostArrayRoot",
         Post(40001, "[1,2]"),
         {-192001, ""},
         ANDROID_LOG_WARN,
         "JsonParseInt32 convert failed. because no member sessionId"},

        // The JSON functions themselves.
        {"ParseWhitespaceOnly",
         Parse(" \n\t "),
         {-192007, ""},
         ANDROID_LOG_WARN,
         "StringToJsonValue convert ( \n\t ) failed."},
        {"ParseNestedDeep",
         Parse(Nested(kDeep, "1", "[", "]")),
         {-192007, ""},
         ANDROID_LOG_WARN,
         "StringToJsonValue convert ([[[[*"},
        {"ParseOneMiBArray",
         Parse("[\"" + Big('a') + "\"]"),
         {0, "[\"" + std::string(38, 'a')},
         ANDROID_LOG_UNKNOWN,
         ""},
        {"ReadIntFromArray",
         ReadInt("[1]", "sessionId"),
         {-192001, "42"},
         ANDROID_LOG_WARN,
         "JsonParseInt32 convert failed. because no member sessionId"},
        {"ReadStringFromScalarRoot",
         ReadString("\"text\"", "deviceId"),
         {-192001, "kept"},
         ANDROID_LOG_WARN,
         "JsonParseString convert failed. because no member deviceId"},
        {"ReadStringWithNul",
         ReadString(R"({"deviceId":"a\u0000b"})", "deviceId"),
         {0, std::string("a\0b", 3)},
         ANDROID_LOG_UNKNOWN,
         ""},
        {"ReadStringOneMiB",
         ReadString(R"({"deviceId":")" + Big('d') + "\"}", "deviceId"),
         {0, "1024000 bytes"},
         ANDROID_LOG_UNKNOWN,
         ""},

        // The device's upcalls with odd arguments, and the client's odd answers.
        {"OpenNullDeviceId",
         Open({}, nullptr, "s1", 0),
         {-1, "0 requests"},
         ANDROID_LOG_ERROR,
         "OpenCtrlSessionCB: input para null"},
        {"OpenTypeMin",
         Open({}, "d1", "s1", INT32_MIN),
         {-1, "0 requests"},
         ANDROID_LOG_WARN,
         "lock invalid device type -2147483648"},
        {"OpenDeviceIdOneMiB",
         OpenWithIds(Big('d'), "s1"),
         {1, "client got an object"},
         ANDROID_LOG_INFO,
         "OpenCtrlSessionCB deviceId d*****"},
        {"OpenIdsNotUtf8",
         OpenWithIds("\xff\xfe\x80", "\xc3\x28"),
         {1, "client got an object"},
         ANDROID_LOG_INFO,
         "OpenCtrlSessionCB deviceId \xff*\x80 serviceId \xc3* type 0"},
        {"AnswerOneMiBInfo",
         Open(session7, "d1", "s1", 0),
         {7, "1 requests"},
         ANDROID_LOG_DEBUG,
         R"(OpenCtrlSessionCB: openControlSession result 0 info {"sessionId":7,"pad":"ppp*)"},
        {"AnswerNestedDeep",
         Open({false, 0, Nested(kDeep, "1", "[", "]"), {}}, "d1", "s1", 0),
         {-192001, "1 requests"},
         ANDROID_LOG_WARN,
         "StringToJsonValue convert ([[[[*"},
        {"AnswerNestedOnePastTheReadersLimit",
         Open({false, 0, Nested(1001, "1", "[", "]"), {}}, "d1", "s1", 0),
         {-192001, "1 requests"},
         ANDROID_LOG_WARN,
         "StringToJsonValue convert ([[[[*"},
        {"AnswerNotUtf8",
         Open({false, 0, "\xff\xfe", {}}, "d1", "s1", 1),
         {-192001, "1 requests"},
         ANDROID_LOG_WARN,
         "StringToJsonValue convert (\xff\xfe) failed."},
        {"AnswerSessionPast32Bits",
         Open({false, 0, R"({"sessionId":2147483648})", {}}, "d1", "s1", 0),
         {-192003, "1 requests"},
         ANDROID_LOG_WARN,
         "JsonParseInt32 convert failed. because member sessionId type err 2"},
        {"AnswerDuplicateSession",
         Open({false, 0, R"({"sessionId":1,"sessionId":-2})", {}}, "d1", "s1", 0),
         {-2, "1 requests"},
         ANDROID_LOG_DEBUG,
         R"(OpenCtrlSessionCB: openControlSession result 0 info {"sessionId":1,"sessionId":-2})"},
        {"AnswerNulInInfo",
         Open({false, 0, std::string(R"({"sessionId":5})") + '\0' + R"({"sessionId":6})", {}}, "d1",
              "s1", 0),
         {5, "1 requests"},
         ANDROID_LOG_DEBUG,
         R"(OpenCtrlSessionCB: openControlSession result 0 info {"sessionId":5})"},
        {"AnswerRetMin",
         Open({false, INT32_MIN, R"({"sessionId":5})", {}}, "d1", "s1", 0),
         {-1, "1 requests"},
         ANDROID_LOG_ERROR,
         "OpenCtrlSessionCB: openControlSession refused by client, ret -2147483648"},
        // Lengths: zero, past the buffer, past the signed 32-bit count, the largest unsigned.
        {"ReadZeroLengthGetsBytes",
         Read(0, 0, 3, false),
         {0, R"({"deviceId":"d1","head":{"len":0},"serviceId":"s1","sessionId":7}+0B [])"},
         ANDROID_LOG_ERROR,
         "ReadStreamBufferCB: client returned 3 bytes for a buffer of 0, kept 0"},
        {"ReadGetsOneMiBForFour",
         Read(4, 8, kMiB, false),
         {4, R"({"deviceId":"d1","head":{"len":4},"serviceId":"s1","sessionId":7}+0B [ZZZZ....])"},
         ANDROID_LOG_ERROR,
         "ReadStreamBufferCB: client returned 1024000 bytes for a buffer of 4, kept 4"},
        {"ReadLargestLength",
         Read(UINT32_MAX, 8, 8, false),
         {8,
          R"({"deviceId":"d1","head":{"len":4294967295},"serviceId":"s1","sessionId":7}+0B [ZZZZZZZZ])"},
         ANDROID_LOG_UNKNOWN,
         ""},
        {"ReadBytesIntoNullData",
         Read(8, 8, 8, true),
         {0, R"({"deviceId":"d1","head":{"len":8},"serviceId":"s1","sessionId":7}+0B [........])"},
         ANDROID_LOG_ERROR,
         "ReadStreamBufferCB: data null"},
        {"WriteOneMiB",
         Write(kMiB, kMiB, INT32_MIN),
         {0, R"(1 requests, bytes intact, "sessionId":-2147483648})"},
         ANDROID_LOG_UNKNOWN,
         ""},
        // The buffer behind these is small: a write that read `len` bytes would overrun it.
        {"WritePastSignedCount",
         Write(2147483648u, 16, 1),
         {0, "0 requests"},
         ANDROID_LOG_ERROR,
         "WriteStreamBufferCB: len 2147483648 too large, refused"},
        {"WriteLargestLength",
         Write(UINT32_MAX, 16, 1),
         {0, "0 requests"},
         ANDROID_LOG_ERROR,
         "WriteStreamBufferCB: len 4294967295 too large, refused"},
    };
}

// GoogleTest builds a new fixture for each row, so no row sees the calls, requests or log lines of
// another through its World.
class BadInputTest : public ::testing::TestWithParam<BadInput> {
  protected:
    // A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        // Row texts of a MiB would be printed in full by the logger otherwise.
        mPrinted = host_log::setMinPrintPriority(ANDROID_LOG_SILENT);
        // Must come before the lookup: AServiceManager_checkService does not wait, and returns
        // null at once for a service that is not yet registered.
        CreateIAudioRemoteConnectDefault();
        world.service = ndk::SpAIBinder(AServiceManager_checkService(kInstance));
        ASSERT_NE(world.service.get(), nullptr);
        ASSERT_EQ(world.client.registerWith(world.service).ret, 0);
        // Registering leaves traces of its own. Rows compare the full list of calls or the number
        // of requests, so all three records must start empty.
        world.device.clearCalls();
        world.client.clearRequests();
        world.log.clear();
    }
    // The client's death closes the device before the fake goes away.
    void TearDown() override {
        // The kill comes before the drain, so that the drain covers the notification it causes.
        // The World itself is destroyed later, with the fixture.
        world.client.kill();
        EXPECT_TRUE(binder_host::drainDeathNotifications());
        // Restored last, so that the tear-down stays as quiet as the row.
        host_log::setMinPrintPriority(mPrinted);
    }

    World world;

  private:
    // The level in force before SetUp silenced printing. It belongs to the whole process, so each
    // test has to put it back.
    int mPrinted = ANDROID_LOG_DEFAULT;
};

// True when a single captured line has the library's tag, the given priority and the wanted text.
// Where the line stands among the others does not matter.
bool Logged(const host_log::LogCapture& log, int priority, const std::string& line) {
    // The check for empty comes first because back() on an empty string is undefined. Only a star
    // at the very end is a wildcard: "deviceId d*****" is matched as anything starting with
    // "deviceId d****" after its opening words, while the stars inside "\xff*\x80 serviceId \xc3*
    // type 0" are literal.
    const bool prefix = !line.empty() && line.back() == '*';
    const std::string want = prefix ? line.substr(0, line.size() - 1) : line;
    for (const host_log::LogLine& logged : log.lines()) {
        // A logged line shorter than the wanted prefix compares unequal, so a line cut too early
        // does not pass.
        if (logged.tag == VIR_AUDIO_REMOTE::kLogTag && logged.priority == priority &&
            (prefix ? logged.text.compare(0, want.size(), want) == 0 : logged.text == want)) {
            return true;
        }
    }
    return false;
}

TEST_P(BadInputTest, GetsItsDefinedResultAndLogLine) {
    const BadInput& row = GetParam();
    // Captures `row` and `world` by reference. That holds because the test leaves this scope only
    // after the join below, or aborts the process.
    std::packaged_task<Outcome()> task([&] { return row.run(world); });
    std::future<Outcome> done = task.get_future();
    std::thread runner(std::move(task));
    // The wait is on the future rather than the thread, since std::thread has no join with a time
    // limit.
    if (done.wait_for(kBound) != std::future_status::ready) {
        std::fprintf(stderr, "HANG: %s did not return\n", row.name);
        // A stuck thread can be neither joined nor stopped, and it still uses `world`, so the
        // fixture cannot be torn down under it. Ending the process is the way out, after the row's
        // name has been printed.
        std::abort();
    }
    // Joined before anything else touches `world`, so the checks below do not race with the row's
    // thread.
    runner.join();
    // Rethrows here any exception that the row's call threw on its thread.
    const Outcome outcome = done.get();

    EXPECT_EQ(outcome.result, row.expected.result);
    EXPECT_EQ(outcome.detail, row.expected.detail);
    // The captured log is searched before the follow-up post, so a line logged by that post cannot
    // satisfy the row.
    if (row.priority != ANDROID_LOG_UNKNOWN) {
        EXPECT_TRUE(Logged(world.log, row.priority, row.line))
            << "missing line (" << row.priority << ") " << row.line.substr(0, 200);
    }
    // The library still serves afterwards.
    EXPECT_EQ(world.client.post(world.service, 40001, "{" + kOk40001 + "}").ret, 0);
}

// Rows() is turned into one test per entry, so a new case needs only a new row.
INSTANTIATE_TEST_SUITE_P(Table, BadInputTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                             // The row's name becomes part of the test's name, so it must be
                             // unique in the table and made of letters, digits and underscores
                             // only.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ar_test
