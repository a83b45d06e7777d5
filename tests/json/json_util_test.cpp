#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <host/log_capture.h>
#include <json/json.h>

#include "JsonTexts.h"
#include "ServerLog.h"
#include "json/JsonUtil.h"

namespace {

using ar_test::Line;
using ar_test::Nested;
using ar_test::ServerLines;

using namespace VIR_AUDIO_REMOTE;

// The value of ANDROID_LOG_WARN, compared with the priority in a captured Line.
constexpr int kWarn = 5;

// Any root, scalars included, as a caller could hand the lookups after a refused parse. The
// library's own reader, so that numbers get the same kinds.
Json::Value AnyDocument(const std::string& text) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // With its default features the reader takes a bare 7 or null as a whole document; strictMode
    // would demand an object or array.
    Json::Reader reader;
#pragma GCC diagnostic pop
    Json::Value value;
    // EXPECT, because gtest's ASSERT macros need a function returning void. A mistyped document
    // fails the test here and shows its text. The false tells the reader not to keep comments in
    // the value.
    EXPECT_TRUE(reader.parse(text, value, false)) << text;
    return value;
}

// Readable test names for the tables below.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    // gtest needs these names unique within a suite and made of letters, digits and underscores,
    // so a new row must be named like WholeReal, without blanks or dashes.
    return info.param.name;
}

// ---- Typed lookups ----

// out starts as 42 or "kept" and must hold `out` afterwards: it is written only on success.
struct Int32Case {
    const char* name;
    const char* document;
    // 0, or the JSON_ERR_ code that tells a missing member, a null member and a wrong type apart.
    int32_t ret;
    int32_t out;
    const char* warning;  // nullptr: nothing logged
};

struct StringCase {
    const char* name;
    const char* document;
    int32_t ret;
    const char* out;
    const char* warning;
};

// gtest finds this overload through the argument's namespace; without it a failing row would be
// printed as the raw bytes of the struct.
void PrintTo(const Int32Case& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const StringCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonParseInt32Test : public testing::TestWithParam<Int32Case> {};
class JsonParseStringTest : public testing::TestWithParam<StringCase> {};

// Compares the complete list of server lines, so an extra warning or a wrong priority fails just
// as a missing warning does.
void ExpectWarning(const host_log::LogCapture& log, const char* warning) {
    if (warning == nullptr) {
        EXPECT_TRUE(ServerLines(log).empty());
    } else {
        EXPECT_EQ(ServerLines(log), (std::vector<Line>{{kWarn, warning}}));
    }
}

TEST_P(JsonParseInt32Test, ReturnsCodeLogsAndWritesOutOnlyOnSuccess) {
    const Int32Case& c = GetParam();
    Json::Value document = AnyDocument(c.document);
    // No successful row yields 42, so finding it afterwards proves that a refused lookup left out
    // alone.
    int32_t out = 42;
    host_log::LogCapture log;

    EXPECT_EQ(JsonUtil::JsonParseInt32(document, "m", out), c.ret);

    EXPECT_EQ(out, c.out);
    ExpectWarning(log, c.warning);
}

INSTANTIATE_TEST_SUITE_P(
    Members, JsonParseInt32Test,
    testing::Values(Int32Case{"Small", R"({"m":7})", 0, 7, nullptr},
                    Int32Case{"Lowest", R"({"m":-2147483648})", 0, INT32_MIN, nullptr},
                    Int32Case{"Highest", R"({"m":2147483647})", 0, INT32_MAX, nullptr},
                    Int32Case{"WholeReal", R"({"m":5.0})", 0, 5, nullptr},
                    Int32Case{"Exponent", R"({"m":1e2})", 0, 100, nullptr},
                    Int32Case{"AboveRange", R"({"m":2147483648})", JSON_ERR_INT_TYPE, 42,
                              "JsonParseInt32 convert failed. because member m type err 2"},
                    Int32Case{"Fraction", R"({"m":1.5})", JSON_ERR_INT_TYPE, 42,
                              "JsonParseInt32 convert failed. because member m type err 3"},
                    Int32Case{"Digits", R"({"m":"12"})", JSON_ERR_INT_TYPE, 42,
                              "JsonParseInt32 convert failed. because member m type err 4"},
                    Int32Case{"Boolean", R"({"m":true})", JSON_ERR_INT_TYPE, 42,
                              "JsonParseInt32 convert failed. because member m type err 5"},
                    Int32Case{"Array", R"({"m":[7]})", JSON_ERR_INT_TYPE, 42,
                              "JsonParseInt32 convert failed. because member m type err 6"},
                    Int32Case{"Null", R"({"m":null})", JSON_ERR_MEMBER_NULL, 42,
                              "JsonParseInt32 convert failed. because member m is null"},
                    Int32Case{"Missing", R"({"n":7})", JSON_ERR_NO_MEMBER, 42,
                              "JsonParseInt32 convert failed. because no member m"},
                    // jsoncpp throws when asked for a member of anything but an object.
                    Int32Case{"ArrayRoot", R"([1,2])", JSON_ERR_NO_MEMBER, 42,
                              "JsonParseInt32 convert failed. because no member m"},
                    Int32Case{"NumberRoot", R"(7)", JSON_ERR_NO_MEMBER, 42,
                              "JsonParseInt32 convert failed. because no member m"},
                    Int32Case{"NullRoot", R"(null)", JSON_ERR_NO_MEMBER, 42,
                              "JsonParseInt32 convert failed. because no member m"}),
    CaseName<Int32Case>);

TEST_P(JsonParseStringTest, ReturnsCodeLogsAndWritesOutOnlyOnSuccess) {
    const StringCase& c = GetParam();
    Json::Value document = AnyDocument(c.document);
    std::string out = "kept";
    host_log::LogCapture log;

    EXPECT_EQ(JsonUtil::JsonParseString(document, "m", out), c.ret);

    EXPECT_EQ(out, c.out);
    ExpectWarning(log, c.warning);
}

// An empty string is a success and must replace "kept". Type 1 is a signed integer and 7 an
// object: the number 12 is refused, not turned into text. The last two roots contain the text m
// but are not objects, so they count as lacking the member.
INSTANTIATE_TEST_SUITE_P(
    Members, JsonParseStringTest,
    testing::Values(StringCase{"Text", R"({"m":"d1"})", 0, "d1", nullptr},
                    StringCase{"Empty", R"({"m":""})", 0, "", nullptr},
                    StringCase{"Number", R"({"m":12})", JSON_ERR_STRING_TYPE, "kept",
                               "JsonParseString convert failed. because member m type err 1"},
                    StringCase{"Object", R"({"m":{}})", JSON_ERR_STRING_TYPE, "kept",
                               "JsonParseString convert failed. because member m type err 7"},
                    StringCase{"Null", R"({"m":null})", JSON_ERR_MEMBER_NULL, "kept",
                               "JsonParseString convert failed. because member m is null"},
                    StringCase{"Missing", R"({})", JSON_ERR_NO_MEMBER, "kept",
                               "JsonParseString convert failed. because no member m"},
                    StringCase{"ArrayRoot", R"(["m"])", JSON_ERR_NO_MEMBER, "kept",
                               "JsonParseString convert failed. because no member m"},
                    StringCase{"TextRoot", R"("m")", JSON_ERR_NO_MEMBER, "kept",
                               "JsonParseString convert failed. because no member m"}),
    CaseName<StringCase>);

// ---- Parsing ----

struct ParseCase {
    const char* name;
    // Owns its text, since some rows build theirs by concatenation and a plain pointer would
    // dangle once the temporary is gone.
    std::string text;
    bool accepted;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class StringToJsonValueTest : public testing::TestWithParam<ParseCase> {};

TEST_P(StringToJsonValueTest, AcceptsOnlyObjectsAndArrays) {
    const ParseCase& c = GetParam();
    Json::Value value;
    host_log::LogCapture log;

    int32_t ret = JsonUtil::StringToJsonValue(c.text, value);

    if (c.accepted) {
        EXPECT_EQ(ret, 0);
        EXPECT_TRUE(ServerLines(log).empty());
        // An independent parse of the same text gives the expected value, so the rows need not
        // spell it out.
        EXPECT_EQ(value, AnyDocument(c.text));
    } else {
        EXPECT_EQ(ret, JSON_ERR_PARSE);
        // The warning has to quote the refused text in full, even for the rows with a thousand
        // brackets.
        EXPECT_EQ(
            ServerLines(log),
            (std::vector<Line>{{kWarn, "StringToJsonValue convert (" + c.text + ") failed."}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, StringToJsonValueTest,
    testing::Values(
        ParseCase{"EmptyObject", "{}", true}, ParseCase{"EmptyArray", "[]", true},
        ParseCase{"NestedObject", R"({"a":{"b":[1,"x",null]},"c":-2})", true},
        ParseCase{"MixedArray", R"([1,"two",{"three":3}])", true},
        ParseCase{"BareNumber", "7", false}, ParseCase{"BareString", R"("text")", false},
        ParseCase{"BareBoolean", "true", false}, ParseCase{"BareNull", "null", false},
        ParseCase{"Empty", "", false}, ParseCase{"NoValue", R"({"a":)", false},
        ParseCase{"Unclosed", R"({"a":1)", false}, ParseCase{"TrailingComma", R"({"a":1,})", false},
        // The reader reads 1000 nested values; one more must never reach it.
        ParseCase{"DeepestItReads", Nested(1000), true},
        ParseCase{"DeepestObjectsItReads", Nested(999, "{}", R"({"a":)", "}"), true},
        ParseCase{"DeepestMixItReads", Nested(500, Nested(499, "[]", R"({"a":)", "}")), true},
        ParseCase{"ScalarOneTooDeep", Nested(1000, "1"), false},
        ParseCase{"OneTooDeep", Nested(1001), false},
        ParseCase{"SeparatorOneTooDeep", Nested(1000, ","), false},
        ParseCase{"WrongCloserOneTooDeep", std::string(1000, '[') + "}", false},
        ParseCase{"BracketsInStringsDoNotCount", Nested(999, R"(")]]]]\"]]")"), true},
        ParseCase{"CommentHidesACloser", "[1 /* } */ ," + Nested(1000) + "]", false},
        ParseCase{"LineCommentHidesACloser", "[1 // }\n ," + Nested(1000) + "]", false}),
    CaseName<ParseCase>);

// The reader itself fails inside jsoncpp on a text nested too deep; in these test programs
// that aborts, as it does on the device. StringToJsonValue must never let it get there.
TEST(JsoncppAbortsTest, ReaderFailureEndsTheProcess) {
    // The block runs in a child process, whose stderr must contain the quoted text. That text is
    // printed by the replacement functions in JsoncppAborts.cpp, so this also proves they are
    // linked in place of the library's throwing ones.
    EXPECT_DEATH(
        {
            Json::Value value;
            Json::Reader reader(Json::Features::strictMode());
            reader.parse(Nested(1001), value, true);
        },
        "aborts on the device");
}

// ---- Writing ----

struct WriteCase {
    const char* name;
    Json::Value value;
    const char* text;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonValueToStringTest : public testing::TestWithParam<WriteCase> {};

TEST_P(JsonValueToStringTest, OneLineWithoutLineFeedReplacingOut) {
    // Starts filled so that appending to out, instead of replacing it, would show.
    std::string out = "previous contents";

    EXPECT_EQ(JsonUtil::JsonValueToString(GetParam().value, out), 0);

    // An exact match, so a line feed at the end, which jsoncpp's FastWriter adds by default, would
    // fail.
    EXPECT_EQ(out, GetParam().text);
}

// Members go in with sessionId first but are written with OptRet first: jsoncpp keeps keys sorted
// by byte, and capitals come before small letters.
Json::Value SessionAnswer() {
    Json::Value value;
    value["sessionId"] = 3;
    value["OptRet"] = 0;
    return value;
}

// Indexing a null value by name makes it an object and append makes it an array, so the nested
// parts need no setup. The unsigned numbers must come out as plain digits.
Json::Value StreamHeader() {
    Json::Value item;
    item["reserved"] = 0u;
    Json::Value value;
    value["head"]["len"] = 16u;
    value["head"]["streamReserved"].append(item);
    value["deviceId"] = "d 1";
    return value;
}

// The writer accepts a null root and gives "null", although StringToJsonValue refuses that same
// text.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonValueToStringTest,
    testing::Values(
        WriteCase{"EmptyObject", Json::Value(Json::objectValue), "{}"},
        WriteCase{"Null", Json::Value(), "null"},
        WriteCase{"KeysSorted", SessionAnswer(), R"({"OptRet":0,"sessionId":3})"},
        WriteCase{"Nested", StreamHeader(),
                  R"({"deviceId":"d 1","head":{"len":16,"streamReserved":[{"reserved":0}]}})"}),
    CaseName<WriteCase>);

}  // namespace
