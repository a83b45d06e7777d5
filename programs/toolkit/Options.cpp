#include <toolkit/Options.h>

#include <getopt.h>

#include <cstdio>

#include <toolkit/Numbers.h>

namespace toolkit {

namespace {

// getopt_long's value for the i-th declared option: above every character.
constexpr int kFirstDeclared = 256;
constexpr int kOperand = 1;  // what getopt_long returns for a bare argument with "-" first

std::string shortest(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

}  // namespace

Options::Options(std::string program, std::string usage)
    : mProgram(std::move(program)), mUsage(std::move(usage)) {}

void Options::flag(const char* name, bool* out) {
    mDeclared.push_back({name, false, "", [out](const char*) {
                             *out = true;
                             return true;
                         }});
}

void Options::text(const char* name, std::string* out) {
    mDeclared.push_back({name, true, "a value", [out](const char* text) {
                             *out = text;
                             return true;
                         }});
}

void Options::number(const char* name, double low, double high, double* out) {
    mDeclared.push_back({name, true, "a number from " + shortest(low) + " to " + shortest(high),
                         [=](const char* text) { return parseNumber(text, low, high, out); }});
}

void Options::integerIn(const char* name, int64_t low, int64_t high,
                        std::function<void(int64_t)> store) {
    mDeclared.push_back(
        {name, true, "a whole number from " + std::to_string(low) + " to " + std::to_string(high),
         [=](const char* text) {
             int64_t value = 0;
             if (!parseInteger(text, low, high, &value))
                 return false;
             store(value);
             return true;
         }});
}

void Options::value(const char* name, std::string wants, std::function<bool(const char*)> accept) {
    mDeclared.push_back({name, true, std::move(wants), std::move(accept)});
}

void Options::operands(std::vector<std::string>* out, size_t max) {
    mOperands = out;
    mMaxOperands = max;
}

int Options::refuse(const std::string& what, std::ostream& err) const {
    err << mProgram << ": " << what << "\nTry '" << mProgram << " --help'.\n";
    return 2;
}

int Options::unusable(const std::string& what, std::ostream& err) const {
    err << mProgram << ": " << what << "\n";
    return 2;
}

int Options::parse(int argc, char** argv, std::ostream& out, std::ostream& err) {
    std::vector<option> longOptions;
    for (size_t i = 0; i < mDeclared.size(); ++i) {
        longOptions.push_back({mDeclared[i].name.c_str(),
                               mDeclared[i].takesValue ? required_argument : no_argument, nullptr,
                               kFirstDeclared + static_cast<int>(i)});
    }
    longOptions.push_back({"help", no_argument, nullptr, 'h'});
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // "-": bare arguments come back in order, argv stays as it is; ":": a missing value is told
    // apart from an unknown option; errors are ours to print.
    opterr = 0;
    optind = 0;  // glibc and bionic: start afresh, also after an earlier parse
    for (;;) {
        const int c = getopt_long(argc, argv, "-:h", longOptions.data(), nullptr);
        if (c == -1) {
            // After "--", the rest are bare arguments whatever they look like.
            for (int i = optind; i < argc; ++i) {
                if (!addOperand(argv[i]))
                    return refuse(std::string("unexpected argument '") + argv[i] + "'", err);
            }
            return -1;
        }
        if (c == 'h') {
            out << mUsage;
            return 0;
        }
        if (c == kOperand) {
            if (!addOperand(optarg))
                return refuse(std::string("unexpected argument '") + optarg + "'", err);
            continue;
        }
        if (c == '?' || c == ':') {
            // A missing value and a value given to a flag: glibc returns ':' for the first and
            // '?' for the second, bionic ':' for both, so the option itself tells them apart.
            if (optopt >= kFirstDeclared) {
                const Declared& d = mDeclared[static_cast<size_t>(optopt - kFirstDeclared)];
                return refuse(
                    "--" + d.name + (d.takesValue ? " wants " + d.wants : " takes no value"), err);
            }
            if (optopt == 'h')
                return refuse("--help takes no value", err);
            if (optopt != 0)
                return refuse(std::string("unknown option '-") + static_cast<char>(optopt) + "'",
                              err);
            // An unknown (or ambiguous) long option: getopt_long has moved past it.
            std::string given = argv[optind - 1];
            given = given.substr(0, given.find('='));
            return refuse("unknown option '" + given + "'", err);
        }
        const Declared& d = mDeclared[static_cast<size_t>(c - kFirstDeclared)];
        if (!d.accept(optarg)) {
            return refuse("--" + d.name + " wants " + d.wants + ", not '" + optarg + "'", err);
        }
    }
}

bool Options::addOperand(const char* text) {
    if (mOperands == nullptr || mOperands->size() >= mMaxOperands)
        return false;
    mOperands->push_back(text);
    return true;
}

}  // namespace toolkit
