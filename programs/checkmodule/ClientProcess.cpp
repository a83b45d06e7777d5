// The drive's end of the client: audioremote-client --scripted started with posix_spawn, which
// execs at once. The drive already runs binder threads by then, and a forked copy of such a
// process is not safe to go on in. Commands go to its stdin, answers come from its stdout, and
// its end is reaped so that the drive knows how it came.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <toolkit/ChildProcess.h>

#include "ScriptedClient.h"

namespace checkmodule {
namespace {

// What a command gives once the client's process has ended.
constexpr int32_t kClientGone = -1000003;
// The supervisor bounds the drive and kills it when a call overruns; this only keeps a wait
// for the client finite on its own.
constexpr std::chrono::milliseconds kAnswerBound = std::chrono::hours(1);

class ClientProcess : public ScriptedClient {
  public:
    ClientProcess(ClientIds ids, std::unique_ptr<toolkit::ChildProcess> child)
        : ScriptedClient(std::move(ids)), mChild(std::move(child)) {}

    ~ClientProcess() override { die(); }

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
        mChild->kill(&mStatus);
        ended();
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
    int pid() const override { return static_cast<int>(mChild->pid()); }

    std::string ending() const override {
        if (!mEnded)
            return "";
        if (mStatus.signaled()) {
            const int signal = mStatus.signal();
            return signal == SIGKILL ? "killed by SIGKILL"
                                     : "ended by signal " + std::to_string(signal) + " (" +
                                           strsignal(signal) + ")";
        }
        return "ended with exit status " + std::to_string(mStatus.exitCode());
    }

  private:
    int32_t ask(const std::string& command) {
        if (mEnded)
            return kClientGone;
        std::string reply;
        if (!mChild->writeLine(command) || !mChild->readLine(&reply, kAnswerBound)) {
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

    // Waits for a client whose output ended (or that said it is dying) to be gone.
    void reap() {
        if (mEnded)
            return;
        if (!mChild->wait(kAnswerBound, &mStatus))
            mChild->kill(&mStatus);
        ended();
    }

    void ended() {
        mEnded = true;
        mFigures.dead = true;
        mFigures.diedInsideUpcall =
            mDyingInsideUpcall && mStatus.signaled() && mStatus.signal() == SIGKILL;
    }

    const std::unique_ptr<toolkit::ChildProcess> mChild;
    ClientFigures mFigures;
    bool mDyingInsideUpcall = false;
    bool mEnded = false;
    toolkit::ExitStatus mStatus;
};

}  // namespace

std::unique_ptr<ScriptedClient> startClientProcess(ClientIds ids, const std::string& program,
                                                   std::string* error) {
    toolkit::ChildSpec spec(
        {program, "--scripted", "--device-id", ids.deviceId, "--service-id", ids.serviceId});
    spec.pipeStdin = true;
    auto child = std::make_unique<toolkit::ChildProcess>();
    if (!child->start(spec, error))
        return nullptr;
    return std::make_unique<ClientProcess>(std::move(ids), std::move(child));
}

}  // namespace checkmodule
