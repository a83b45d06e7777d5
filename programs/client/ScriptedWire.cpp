/*
 * Turns a set of counters into one line of space-separated decimal numbers and back, and maps the
 * open answers to words and back. The writer and the parser each list the twelve values
 * themselves, in the same order, so a field added or moved in one must be changed in the other. A
 * parser that fails leaves its output untouched.
 */
#include "ScriptedWire.h"

#include <cerrno>
#include <cstdlib>

namespace audioremote {
namespace script {

namespace {

// Skips spaces, reads one decimal number and leaves `*pos` just past its last digit, so calls
// chain: on "7 12" the first gives 7 and position 1, the second 12 and position 4.
bool nextNumber(const std::string& text, size_t* pos, uint32_t* out) {
    while (*pos < text.size() && text[*pos] == ' ')
        ++*pos;
    const char* start = text.c_str() + *pos;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(start, &end, 10);
    if (end == start || errno != 0 || value > UINT32_MAX)
        return false;
    *pos += static_cast<size_t>(end - start);
    *out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

std::string formatFigures(const Figures& f) {
    std::string out;
    for (uint32_t value :
         {f.controlOpens, f.dataOpens, f.refusedOpens, f.parameterSets, f.closes, f.writes, f.reads,
          f.unknownRequests, f.resultsPosted, f.resultsRefused, static_cast<uint32_t>(f.dead),
          static_cast<uint32_t>(f.diedInsideUpcall)})
        out += (out.empty() ? "" : " ") + std::to_string(value);
    return out;
}

bool parseFigures(const std::string& text, size_t* pos, Figures* out) {
    Figures f;
    uint32_t dead = 0;
    uint32_t died = 0;
    for (uint32_t* field :
         {&f.controlOpens, &f.dataOpens, &f.refusedOpens, &f.parameterSets, &f.closes, &f.writes,
          &f.reads, &f.unknownRequests, &f.resultsPosted, &f.resultsRefused, &dead, &died}) {
        // Too few numbers fail the whole parse, though `*pos` has then moved past those already
        // read.
        if (!nextNumber(text, pos, field))
            return false;
    }
    f.dead = dead != 0;
    f.diedInsideUpcall = died != 0;
    *out = f;
    return true;
}

const char* openAnswerName(OpenAnswer answer) {
    switch (answer) {
        case OpenAnswer::Accept:
            return "accept";
        case OpenAnswer::Refuse:
            return "refuse";
        case OpenAnswer::FailedResult:
            return "failed-result";
    }
    return "accept";
}

bool parseOpenAnswer(const std::string& name, OpenAnswer* out) {
    for (OpenAnswer answer : {OpenAnswer::Accept, OpenAnswer::Refuse, OpenAnswer::FailedResult}) {
        if (name == openAnswerName(answer)) {
            *out = answer;
            return true;
        }
    }
    return false;
}

}  // namespace script
}  // namespace audioremote
