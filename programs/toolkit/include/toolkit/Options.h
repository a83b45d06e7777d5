// A program's command line, parsed with getopt_long: each option is declared with where its
// value goes, then one call parses argv, answers --help and reports every mistake the same way.
//
//   toolkit::Options options("audioremote-run", kUsage);
//   options.number("seconds", 0.001, 3600, &run.seconds);  // --seconds 2, --seconds=2
//   options.integer("streams", 1u, 4u, &run.streams);
//   options.flag("fast", &run.fast);                        // --fast
//   options.text("wav", &run.wavPath);                      // --wav FILE, --wav=FILE
//   options.operands(&paths, 1);                            // bare arguments, at most one
//   if (const int status = options.parse(argc, argv); status >= 0)
//       return status;
//   if (paths.empty())
//       return options.refuse("which file?");               // after parse, in the same style
//
// parse returns -1 to go on. Otherwise it returns the exit status for main to return at once:
// 0 after --help (or -h) printed the usage on `out`; 2 after a mistake, printed on `err` as
// one line "<program>: <what>" followed by "Try '<program> --help'.". The mistakes:
//   "--seconds wants a number from 0.001 to 3600, not 'x'"  (also with no value at all)
//   "unknown option '--frob'"   "--fast takes no value"   "unexpected argument 'x'"
// An option given twice keeps its last value. As with getopt_long, an unambiguous prefix of a
// name stands for it (--sec 2), and "--" ends the options. Values are stored as they are
// parsed, so after a mistake some may already be set. getopt_long keeps global state: parse on
// one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

namespace toolkit {

class Options {
  public:
    Options(std::string program, std::string usage);

    // --name: sets *out to true.
    void flag(const char* name, bool* out);
    // --name VALUE: any text.
    void text(const char* name, std::string* out);
    // --name N: a decimal number, fractions allowed, in [low, high].
    void number(const char* name, double low, double high, double* out);
    // --name N: a whole number in [low, high], for any integer type up to 64 bits.
    template <typename Int>
    void integer(const char* name, Int low, Int high, Int* out);
    // --name VALUE, accepted when `accept` returns true (it stores the value itself); `wants`
    // completes "--name wants ..." in the error, e.g. "a non-zero ret".
    void value(const char* name, std::string wants, std::function<bool(const char*)> accept);
    // Bare arguments, in order, at most `max` of them.
    void operands(std::vector<std::string>* out, size_t max);

    int parse(int argc, char** argv, std::ostream& out = std::cout, std::ostream& err = std::cerr);
    // A mistake only the program can see once parse returned (a missing operand, two options
    // that exclude each other), told the same way: prints it and returns 2.
    int refuse(const std::string& what, std::ostream& err = std::cerr) const;
    // A value that parsed but cannot be used (a file that cannot be written, a program that
    // cannot run): the one line "<program>: <what>", and 2, before the program starts its work.
    int unusable(const std::string& what, std::ostream& err = std::cerr) const;

  private:
    struct Declared {
        std::string name;
        bool takesValue;
        std::string wants;
        std::function<bool(const char*)> accept;
    };
    void integerIn(const char* name, int64_t low, int64_t high, std::function<void(int64_t)> store);
    bool addOperand(const char* text);

    const std::string mProgram;
    const std::string mUsage;
    std::vector<Declared> mDeclared;
    std::vector<std::string>* mOperands = nullptr;
    size_t mMaxOperands = 0;
};

template <typename Int>
void Options::integer(const char* name, Int low, Int high, Int* out) {
    static_assert(std::is_integral<Int>::value && sizeof(Int) <= sizeof(int64_t),
                  "a whole number of up to 64 bits");
    integerIn(name, static_cast<int64_t>(low), static_cast<int64_t>(high),
              [out](int64_t v) { *out = static_cast<Int>(v); });
}

}  // namespace toolkit
