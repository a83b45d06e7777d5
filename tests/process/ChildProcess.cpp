#include "ChildProcess.h"

#include <fstream>
#include <thread>

namespace process_test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           const std::string& logPath) {
    toolkit::ChildSpec spec{argv, environment};
    spec.stderrPath = logPath;
    std::string error;
    if (mChild.start(spec, &error))
        mPid = mChild.pid();
}

// The toolkit's child kills and reaps one still running.
ChildProcess::~ChildProcess() = default;

bool ChildProcess::readLine(std::string* line, std::chrono::milliseconds bound) {
    return mChild.readLine(line, bound);
}

bool ChildProcess::waitForLine(const std::string& wanted) {
    std::string line;
    // The default bound applies to each line, not to the whole wait, and lines passed over are
    // consumed.
    while (readLine(&line)) {
        if (line.find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

void ChildProcess::signal(int number) {
    mChild.signal(number);
}

int ChildProcess::wait(std::chrono::milliseconds bound) {
    toolkit::ExitStatus status;
    // This is the raw wait status, to be taken apart with WIFEXITED and WTERMSIG, not an exit
    // code.
    return mChild.wait(bound, &status) ? status.waitStatus : -1;
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool waitForLogLine(const std::string& path, const std::string& text,
                    std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The log is searched before the clock is checked, so a line already there counts even with a
    // zero bound.
    while (countContaining(readLines(path), text) == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

size_t countSaid(const std::vector<std::string>& lines, const std::string& text) {
    static const std::string kSummary = " more like this ";
    size_t count = 0;
    for (const std::string& line : lines) {
        if (line.find(text) == std::string::npos)
            continue;
        const size_t summary = line.find(kSummary);
        if (summary == std::string::npos) {
            ++count;
            continue;
        }
        // "... binder: N more like this ...": N is the word before.
        const size_t start = line.rfind(' ', summary - 1);
        count += std::stoul(line.substr(start + 1, summary - start - 1));
    }
    return count;
}

bool waitForCountSaid(const std::string& path, const std::string& text, size_t count,
                      std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (countSaid(readLines(path), text) < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

std::string lastLines(const std::string& path) {
    const std::vector<std::string> lines = readLines(path);
    std::string tail;
    // With 100 lines this starts at index 60; with 12 it starts at 0, as the unsigned subtraction
    // would wrap.
    for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
        tail += lines[i] + "\n";
    return tail;
}

size_t findLine(const std::vector<std::string>& lines, const std::string& text, size_t from) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos)
            return i;
    }
    return lines.size();
}

}  // namespace process_test
