// Command lines through toolkit::Options: both value spellings, every kind of mistake, --help.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <toolkit/Numbers.h>
#include <toolkit/Options.h>

namespace {

// Feeds command lines to a small fixed set of options and checks the returned status, the text on
// both streams and the values stored. parse() builds the options anew for each call and binds them
// to the fields of a fresh Parsed, so no case sees what another left. Status -1 means the program
// should go on, 0 that help was printed and 2 that the command line was refused. The starting
// values here are what an option that was not given leaves behind.
struct Parsed {
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 1;
    uint32_t streams = 1;
    int32_t ret = 0;
    bool fast = false;
    std::string wav;
    std::vector<std::string> operands;
};

// A program with one option of each kind, parsing `args`.
Parsed parse(std::vector<std::string> args) {
    // The options write through pointers into p, and the refuse check captures it by reference, so
    // p has to outlive the parsing.
    Parsed p;
    toolkit::Options options("prog", "usage: prog [options]\n");
    options.number("seconds", 0.001, 3600, &p.seconds);
    options.integer("streams", 1u, 4u, &p.streams);
    // Returning false refuses the value, and the second argument becomes the middle of the
    // message: "--refuse wants a non-zero ret, not '0'".
    options.value("refuse", "a non-zero ret", [&p](const char* text) {
        int64_t ret = 0;
        // The range is checked on 64 bits first, so the cast below cannot cut the value short.
        if (!toolkit::parseInteger(text, INT32_MIN, INT32_MAX, &ret) || ret == 0)
            return false;
        p.ret = static_cast<int32_t>(ret);
        return true;
    });
    options.flag("fast", &p.fast);
    options.text("wav", &p.wav);
    // At most one operand: with a.so and b.so the second is refused.
    options.operands(&p.operands, 1);
    args.insert(args.begin(), "prog");
    std::vector<char*> argv;
    // These pointers reach into the strings of args, which must not change from here on.
    for (std::string& a : args)
        argv.push_back(&a[0]);
    // Ends the array as main's argv does. The count passed below comes from args, so it leaves
    // this entry out.
    argv.push_back(nullptr);
    std::ostringstream out;
    std::ostringstream err;
    p.status = options.parse(static_cast<int>(args.size()), argv.data(), out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
}

struct Accepted {
    std::vector<std::string> args;
    double seconds;
    uint32_t streams;
    bool fast;
    std::string wav;
    std::vector<std::string> operands;
};

TEST(Options, TakesValuesSeparateOrAfterAnEqualsSign) {
    // Fields whose option is absent repeat Parsed's starting values. Only the first equals sign
    // splits, so --wav=x=y gives x=y; a repeated option keeps its last value; after a bare -- even
    // --fast is an operand.
    const std::vector<Accepted> cases = {
        {{}, 1, 1, false, "", {}},
        {{"--seconds", "2"}, 2, 1, false, "", {}},
        {{"--seconds=2"}, 2, 1, false, "", {}},
        {{"--seconds=0.25", "--streams=4", "--fast"}, 0.25, 4, true, "", {}},
        {{"--wav", "/tmp/a b.wav"}, 1, 1, false, "/tmp/a b.wav", {}},
        {{"--wav=x=y"}, 1, 1, false, "x=y", {}},
        {{"--seconds", "3", "--seconds", "5"}, 5, 1, false, "", {}},
        {{"m.so", "--fast"}, 1, 1, true, "", {"m.so"}},
        {{"--fast", "m.so"}, 1, 1, true, "", {"m.so"}},
        {{"--", "--fast"}, 1, 1, false, "", {"--fast"}},
        {{"--sec", "2"}, 2, 1, false, "", {}},  // getopt_long's unambiguous prefix
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, -1) << p.err;
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(p.seconds, c.seconds);
        EXPECT_EQ(p.streams, c.streams);
        EXPECT_EQ(p.fast, c.fast);
        EXPECT_EQ(p.wav, c.wav);
        EXPECT_EQ(p.operands, c.operands);
    }
}

TEST(Options, RefusesEveryMistakeInOneStyle) {
    // A missing value gives this text alone, while a bad one adds itself: --seconds=2x ends in ",
    // not '2x'". An empty value after the equals sign counts as bad, not missing, and -1 after
    // --seconds is taken as its value, not as an option.
    const std::string seconds = "--seconds wants a number from 0.001 to 3600";
    const std::string streams = "--streams wants a whole number from 1 to 4";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--seconds"}, seconds},
        {{"--seconds", "abc"}, seconds + ", not 'abc'"},
        {{"--seconds=2x"}, seconds + ", not '2x'"},
        {{"--seconds="}, seconds + ", not ''"},
        {{"--seconds", "0"}, seconds + ", not '0'"},
        {{"--seconds", "-1"}, seconds + ", not '-1'"},
        {{"--seconds=4000"}, seconds + ", not '4000'"},
        {{"--seconds", "nan"}, seconds + ", not 'nan'"},
        {{"--streams", "5"}, streams + ", not '5'"},
        {{"--streams", "1.5"}, streams + ", not '1.5'"},
        {{"--streams", "99999999999999999999"}, streams + ", not '99999999999999999999'"},
        {{"--streams", " 2"}, streams + ", not ' 2'"},
        {{"--wav"}, "--wav wants a value"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--frob=1"}, "unknown option '--frob'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--fast=yes"}, "--fast takes no value"},
        {{"--help=yes"}, "--help takes no value"},
        {{"a.so", "b.so"}, "unexpected argument 'b.so'"},
        {{"--refuse", "0"}, "--refuse wants a non-zero ret, not '0'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.first));
        const Parsed p = parse(c.first);
        EXPECT_EQ(p.status, 2);
        // The comparison is exact, so a second complaint or a usage text on the error stream would
        // fail it.
        EXPECT_EQ(p.err, "prog: " + c.second + "\nTry 'prog --help'.\n");
        EXPECT_EQ(p.out, "");
    }
}

TEST(Options, ACheckOfItsOwnStoresTheValue) {
    EXPECT_EQ(parse({"--refuse=-5"}).ret, -5);
}

TEST(Options, HelpPrintsTheUsageAndStops) {
    for (const char* help : {"--help", "-h"}) {
        // The unknown option after the help option would give status 2 if parsing went on.
        const Parsed p = parse({"--fast", help, "--frobnicate"});
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.out, "usage: prog [options]\n");
        EXPECT_EQ(p.err, "");
    }
}

}  // namespace
