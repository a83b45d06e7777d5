// A program run as a child process for a test: its stdout read line by line, its stderr (the
// log) kept in a file, its end awaited with a bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <toolkit/ChildProcess.h>

namespace process_test {

class ChildProcess {
  public:
    // Runs `argv` with `environment` added to this process's.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& logPath);
    // A child still running is killed.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return mPid; }
    // The next stdout line, or false at its end or after the bound.
    bool readLine(std::string* line, std::chrono::milliseconds bound = std::chrono::seconds(30));
    bool waitForLine(const std::string& wanted);
    void signal(int number);
    // The wait status, or -1 if it did not end within the bound.
    int wait(std::chrono::milliseconds bound = std::chrono::seconds(30));

  private:
    toolkit::ChildProcess mChild;
    pid_t mPid = -1;  // kept once reaped, for the tests that name it
};

// The log lines written so far.
std::vector<std::string> readLines(const std::string& path);
// Polls the log until a line contains `text`; false after the bound.
bool waitForLogLine(const std::string& path, const std::string& text,
                    std::chrono::milliseconds bound = std::chrono::seconds(30));
size_t countContaining(const std::vector<std::string>& lines, const std::string& text);
// The same, with the lines a summary ("N more like this ..., the last: ...") stands for.
size_t countSaid(const std::vector<std::string>& lines, const std::string& text);
// Polls the log until countSaid() reaches `count`; false after the bound.
bool waitForCountSaid(const std::string& path, const std::string& text, size_t count,
                      std::chrono::milliseconds bound = std::chrono::seconds(30));
// The last 40 lines of the log, for a failure's message.
std::string lastLines(const std::string& path);
// Index of the first line from `from` on that contains `text`, or lines.size().
size_t findLine(const std::vector<std::string>& lines, const std::string& text, size_t from = 0);

}  // namespace process_test
