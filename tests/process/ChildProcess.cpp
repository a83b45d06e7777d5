#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace process_test {

TempFolder::TempFolder() {
    char pattern[] = "/tmp/audioremote-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    mPath = made != nullptr ? made : "";
    ::chmod(mPath.c_str(), 0700);
}

TempFolder::~TempFolder() {
    if (!mPath.empty()) {
        const std::string command = "rm -rf '" + mPath + "'";
        (void)std::system(command.c_str());
    }
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           const std::string& logPath) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    // What the test sets replaces what this process has under the same name.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env = environment;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const std::string& set : environment)
            replaced = replaced || nameOf(set) == nameOf(*e);
        if (!replaced)
            env.emplace_back(*e);
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (posix_spawn(&mPid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        mPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    mStdout = out[0];
    mOutput.attach(mStdout);
}

ChildProcess::~ChildProcess() {
    if (mPid > 0 && !mReaped) {
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
    }
    if (mStdout >= 0)
        ::close(mStdout);
}

bool ChildProcess::readLine(std::string* line, std::chrono::milliseconds bound) {
    return mOutput.readLine(line, bound);
}

bool ChildProcess::waitForLine(const std::string& wanted) {
    std::string line;
    while (readLine(&line)) {
        if (line.find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

void ChildProcess::signal(int number) {
    if (mPid > 0 && !mReaped)
        ::kill(mPid, number);
}

int ChildProcess::wait(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(mPid, &status, WNOHANG);
        if (done == mPid) {
            mReaped = true;
            return status;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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
    while (countContaining(readLines(path), text) == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

size_t findLine(const std::vector<std::string>& lines, const std::string& text, size_t from) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos)
            return i;
    }
    return lines.size();
}

}  // namespace process_test
