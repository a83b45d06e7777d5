// The drive's end of the client: audioremote-client --scripted started with posix_spawn, which
// execs at once. The drive already runs binder threads by then, and a forked copy of such a
// process is not safe to go on in. Commands go to its stdin, answers come from its stdout, and
// its end is reaped so that the drive knows how it came.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "ScriptedClient.h"

extern char** environ;

namespace checkmodule {
namespace {

// What a command gives once the client's process has ended.
constexpr int32_t kClientGone = -1000003;

class ClientProcess : public ScriptedClient {
  public:
    ClientProcess(ClientIds ids, pid_t pid, int toClient, int fromClient)
        : ScriptedClient(std::move(ids)), mPid(pid), mTo(toClient), mFrom(fromClient) {}

    ~ClientProcess() override {
        die();
        ::close(mTo);
        ::close(mFrom);
    }

    int32_t connect(std::chrono::milliseconds timeout) override {
        return ask("connect " + std::to_string(timeout.count()));
    }
    int32_t registerSession() override { return ask("register"); }
    int32_t unregisterSession(const std::string& serviceId) override {
        return ask("unregister " + serviceId);
    }
    void answerNextControlOpen(OpenAnswer answer) override {
        ask(std::string("answer-next-control-open ") +
            ::audioremote::script::openAnswerName(answer));
    }
    void dieInsideNextStreamCall(bool reads) override {
        ask(std::string("die-inside-next-stream-call ") + (reads ? "read" : "write"));
    }

    void die() override {
        if (mEnded)
            return;
        ::kill(mPid, SIGKILL);
        reap();
    }

    void serve(std::chrono::milliseconds wait) override {
        if (mEnded) {
            // Nothing to serve; the caller's loop still takes its time.
            std::this_thread::sleep_for(wait);
            return;
        }
        ask("serve " + std::to_string(wait.count()));
    }

    ClientFigures figures() const override { return mFigures; }

    std::string ending() const override {
        if (!mEnded)
            return "";
        if (WIFSIGNALED(mStatus)) {
            const int signal = WTERMSIG(mStatus);
            return signal == SIGKILL ? "killed by SIGKILL"
                                     : "ended by signal " + std::to_string(signal) + " (" +
                                           strsignal(signal) + ")";
        }
        return "ended with exit status " + std::to_string(WEXITSTATUS(mStatus));
    }

  private:
    int32_t ask(const std::string& command) {
        if (mEnded)
            return kClientGone;
        const std::string line = command + "\n";
        size_t sent = 0;
        while (sent < line.size()) {
            const ssize_t n = ::write(mTo, line.data() + sent, line.size() - sent);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                reap();
                return kClientGone;
            }
            sent += static_cast<size_t>(n);
        }
        std::string reply;
        if (!readLine(&reply)) {
            reap();
            return kClientGone;
        }
        const size_t space = reply.find(' ');
        const std::string kind = reply.substr(0, space);
        size_t pos = space == std::string::npos ? reply.size() : space + 1;
        if (kind == "dying") {
            // Killing itself inside the device's upcall: the command is never answered.
            ::audioremote::script::parseFigures(reply, &pos, &mFigures);
            mDyingInsideUpcall = true;
            reap();
            return kClientGone;
        }
        char* end = nullptr;
        const long ret = std::strtol(reply.c_str() + pos, &end, 10);
        pos = static_cast<size_t>(end - reply.c_str());
        if (kind != "answer" || !::audioremote::script::parseFigures(reply, &pos, &mFigures)) {
            die();
            return kClientGone;
        }
        return static_cast<int32_t>(ret);
    }

    // False at the end of the client's output.
    bool readLine(std::string* line) {
        for (;;) {
            const size_t newline = mPending.find('\n');
            if (newline != std::string::npos) {
                *line = mPending.substr(0, newline);
                mPending.erase(0, newline + 1);
                return true;
            }
            char buffer[1024];
            const ssize_t n = ::read(mFrom, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            mPending.append(buffer, static_cast<size_t>(n));
        }
    }

    void reap() {
        if (mEnded)
            return;
        while (::waitpid(mPid, &mStatus, 0) < 0 && errno == EINTR) {
        }
        mEnded = true;
        mFigures.dead = true;
        mFigures.diedInsideUpcall =
            mDyingInsideUpcall && WIFSIGNALED(mStatus) && WTERMSIG(mStatus) == SIGKILL;
    }

    const pid_t mPid;
    const int mTo;
    const int mFrom;
    std::string mPending;
    ClientFigures mFigures;
    bool mDyingInsideUpcall = false;
    bool mEnded = false;
    int mStatus = 0;
};

}  // namespace

std::unique_ptr<ScriptedClient> startClientProcess(ClientIds ids, const std::string& program,
                                                   std::string* error) {
    int toClient[2];
    int fromClient[2];
    if (::pipe2(toClient, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    if (::pipe2(fromClient, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        ::close(toClient[0]);
        ::close(toClient[1]);
        return nullptr;
    }
    std::vector<std::string> args = {program,      "--scripted",   "--device-id",
                                     ids.deviceId, "--service-id", ids.serviceId};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toClient[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromClient[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toClient[0]);
    ::close(fromClient[1]);
    if (rc != 0) {
        *error = "cannot start " + program + ": " + std::strerror(rc);
        ::close(toClient[1]);
        ::close(fromClient[0]);
        return nullptr;
    }
    return std::make_unique<ClientProcess>(std::move(ids), pid, toClient[1], fromClient[0]);
}

}  // namespace checkmodule
