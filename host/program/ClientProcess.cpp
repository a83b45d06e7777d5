/*
 * Starts a child program with its stdin and stdout on pipes, talks to it line by line and ends it
 * with SIGKILL. start() must succeed before the other calls have anything to work on; mPid, mStdin
 * and mStdout are -1 while there is no child or no open pipe. kill() reaps the child and reports
 * its peak memory, and the destructor does the same for a child still running.
 */
#include <program/ClientProcess.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace arhost {

namespace {

// The child's environment: this process's, with each given setting replacing its namesake.
std::vector<std::string> childEnvironment(const std::vector<std::string>& settings) {
    std::map<std::string, std::string> byName;
    auto add = [&byName](const std::string& entry) {
        // An entry without '=' makes find return npos, so the whole entry serves as its own name.
        byName[entry.substr(0, entry.find('='))] = entry;
    };
    for (char** e = environ; *e != nullptr; ++e)
        add(*e);
    for (const auto& entry : settings)
        add(entry);
    std::vector<std::string> out;
    for (auto& entry : byName)
        out.push_back(entry.second);
    return out;
}

// The result points into the given strings, so they must stay alive and unchanged while it is
// used. The closing null is what posix_spawn needs to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    // With -1 stored, a second close does nothing instead of hitting a descriptor that has since
    // been given the same number.
    fd = -1;
}

}  // namespace

bool ClientProcess::start(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment, std::string* error) {
    // A child that dies while told something must not take this process with it.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below
    // do not carry the flag. A child holding the write end of its own stdin would never see end of
    // file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("no pipe: ") + std::strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0)
                ::close(fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(environment);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    // posix_spawn returns the error number itself, which is why rc and not errno goes into the
    // message. The path is taken as given, without a search of PATH.
    const int rc = posix_spawn(&mPid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    mStdin = in[1];
    mStdout = out[0];
    mOutput.attach(mStdout);
    if (rc != 0) {
        mPid = -1;
        closeFd(mStdin);
        closeFd(mStdout);
        *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

ClientProcess::~ClientProcess() {
    if (mPid > 0) {
        long rss = 0;
        int status = 0;
        kill(&rss, &status);
    }
    closeFd(mStdin);
    closeFd(mStdout);
}

bool ClientProcess::readLine(std::string* line, std::chrono::milliseconds bound) {
    return mOutput.readLine(line, bound);
}

bool ClientProcess::writeLine(const std::string& line) {
    if (mStdin < 0)
        return false;
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may take just part of the text, so the rest is offered again from where it
        // stopped.
        const ssize_t n = ::write(mStdin, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ClientProcess::kill(long* peakRssKb, int* waitStatus) {
    if (mPid <= 0)
        return false;
    ::kill(mPid, SIGKILL);
    rusage usage{};
    pid_t reaped;
    do {
        reaped = ::wait4(mPid, waitStatus, 0, &usage);
    } while (reaped < 0 && errno == EINTR);
    // Once reaped, the pid may be given to another process, so it is forgotten and a second kill()
    // returns false. mStdout stays open, and output the child left behind can still be read.
    mPid = -1;
    closeFd(mStdin);
    if (reaped <= 0)
        return false;
    *peakRssKb = usage.ru_maxrss;
    return true;
}

}  // namespace arhost
