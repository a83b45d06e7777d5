/*
 * Carries the progress of checks over a file descriptor as text lines: a letter for the kind, then
 * fields parted by tabs. Channel's methods build a line and pass it to send, while parseMessage
 * turns a received line back into a Message. Letters, field order and field counts must agree on
 * both sides, so a change to one needs the same change to the other.
 */
#include "Channel.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace checkmodule {
namespace {

constexpr char kSeparator = '\t';

// Reasons quote what the module did; keep them on one line of our own format.
std::string oneField(const std::string& text) {
    // A tab left in the text would start another field, and a line feed would end the message
    // early.
    std::string out = text;
    for (char& c : out) {
        if (c == '\n' || c == '\r' || c == kSeparator)
            c = ' ';
    }
    return out;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    // getline yields no field after a trailing tab, so a verdict with an empty reason splits into
    // three fields, not four. That is why parseMessage takes V from three fields and S from two.
    while (std::getline(in, field, kSeparator))
        fields.push_back(field);
    return fields;
}

bool statusFromName(const std::string& name, Status* out) {
    for (Status s : {Status::Pass, Status::Fail, Status::Skip}) {
        if (name == statusName(s)) {
            *out = s;
            return true;
        }
    }
    return false;
}

}  // namespace

bool parseMessage(const std::string& line, Message* out) {
    const std::vector<std::string> f = split(line);
    if (f.empty())
        return false;
    // Filled aside and copied at the end, so `*out` is untouched when a line is refused.
    Message m;
    if (f[0] == "V" && f.size() >= 3) {
        m.kind = Message::Kind::Verdict;
        if (!checkFromKey(f[1].c_str(), &m.check) || !statusFromName(f[2], &m.status))
            return false;
        m.text = f.size() > 3 ? f[3] : "";
    } else if (f[0] == "B" && f.size() == 4) {
        m.kind = Message::Kind::Begin;
        m.text = f[1];
        if (!checkFromKey(f[2].c_str(), &m.check))
            return false;
        m.limit = std::chrono::milliseconds(std::strtoll(f[3].c_str(), nullptr, 10));
    } else if (f[0] == "E" && f.size() == 2) {
        m.kind = Message::Kind::End;
        m.text = f[1];
    } else if (f[0] == "P" && f.size() == 2) {
        m.kind = Message::Kind::OwnProcess;
        m.pid = std::atoi(f[1].c_str());
    } else if (f[0] == "D" && f.size() == 1) {
        m.kind = Message::Kind::Done;
    } else if (f[0] == "S" && f.size() >= 2) {
        m.kind = Message::Kind::Step;
        if (!checkFromKey(f[1].c_str(), &m.check))
            return false;
        m.text = f.size() > 2 ? f[2] : "";
    } else {
        return false;
    }
    *out = m;
    return true;
}

void Channel::verdict(Check check, Status status, const std::string& reason) const {
    send(std::string("V\t") + infoOf(check).key + "\t" + statusName(status) + "\t" +
         oneField(reason));
}

void Channel::begin(const char* call, Check check, std::chrono::milliseconds limit) const {
    send(std::string("B\t") + call + "\t" + infoOf(check).key + "\t" +
         std::to_string(limit.count()));
}

void Channel::end(const char* call) const {
    send(std::string("E\t") + call);
}

void Channel::step(Check check, const std::string& what) const {
    send(std::string("S\t") + infoOf(check).key + "\t" + oneField(what));
}

void Channel::ownProcess(int pid) const {
    send("P\t" + std::to_string(pid));
}

void Channel::done() const {
    send("D");
}

void Channel::send(std::string line) const {
    // One write per line is what keeps lines whole; long reasons are cut to fit.
    constexpr size_t kMaxLine = PIPE_BUF - 1;
    // The limit leaves room for the line feed. With a PIPE_BUF of 4096, a 5000-byte line is cut to
    // 4095 and written as 4096 bytes, the most a pipe takes in one piece.
    if (line.size() > kMaxLine)
        line.resize(kMaxLine);
    line += '\n';
    ssize_t written;
    do {
        written = ::write(mFd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}

}  // namespace checkmodule
