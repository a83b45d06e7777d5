#include "Supervisor.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "LeftoverProcesses.h"

namespace checkmodule {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A call that overran its limit gets as long again to return before the child is stopped, so
// a slow call is still reported with the time it took and the drive goes on.
constexpr int kGraceFactor = 2;
// How often the supervisor looks whether the drive has ended: a process the module left
// behind may hold the pipe open, so its end is not what tells.
constexpr milliseconds kEndPoll{50};
// What is read of the pipe once the drive has ended; a leftover may go on writing into it.
constexpr size_t kMaxDrainBytes = 1 << 20;

// A call that has begun and not yet ended. overrun records that its limit has passed and been
// reported, which moves its next deadline to the end of the grace.
struct OpenCall {
    std::string call;
    Check check;
    Clock::time_point start;
    milliseconds limit;
    bool overrun = false;
};

class Supervision {
  public:
    Supervision(const Options& options, pid_t child, int fd)
        : mChild(child), mFd(fd), mDeadline(Clock::now() + overallLimit(options)) {}

    Report run() {
        while (!mStopped && !mEnded) {
            readOnce();
            pollEnd();
            if (!mEnded)
                checkTimes();
        }
        if (mEnded)
            drain();
        finish();
        return mReport;
    }

  private:
    // With the default options this is 2 s + 14 * 5 s + 10 s = 82 s.
    static milliseconds overallLimit(const Options& options) {
        const auto streaming =
            milliseconds(static_cast<int64_t>(std::ceil(options.seconds * 1000)));
        // Each of the drive's waits is one timeout at most, nine in all (the refusals take two),
        // and deinit and close get their grace on top.
        return streaming + 14 * options.timeout + milliseconds(10000);
    }

    // Waits for the pipe up to the next deadline or the next look at the drive; the number of
    // bytes read, 0 when none came.
    size_t readOnce(bool wait = true) {
        int waitMs = 0;
        if (wait) {
            waitMs = static_cast<int>(
                std::chrono::duration_cast<milliseconds>(nextDeadline() - Clock::now()).count());
            waitMs = std::max(0, std::min(waitMs, static_cast<int>(kEndPoll.count())));
        }
        pollfd p{mPipeOpen ? mFd : -1, POLLIN, 0};
        int ready = ::poll(&p, 1, waitMs);
        if (ready <= 0 || !mPipeOpen)
            return 0;
        char buffer[4096];
        ssize_t n = ::read(mFd, buffer, sizeof buffer);
        if (n <= 0) {
            // The end of the pipe, or a fault of it: either way nothing more comes.
            if (n == 0 || errno != EINTR)
                mPipeOpen = false;
            return 0;
        }
        mPartial.append(buffer, static_cast<size_t>(n));
        size_t newline;
        while ((newline = mPartial.find('\n')) != std::string::npos) {
            handle(mPartial.substr(0, newline));
            mPartial.erase(0, newline + 1);
        }
        return static_cast<size_t>(n);
    }

    void pollEnd() {
        pid_t got;
        do {
            got = ::waitpid(mChild, &mStatus, WNOHANG);
        } while (got < 0 && errno == EINTR);
        mEnded = got == mChild;
    }

    // What the drive wrote before it ended is in the pipe already.
    void drain() {
        size_t total = 0;
        while (total < kMaxDrainBytes) {
            const size_t n = readOnce(false);
            if (n == 0)
                break;
            total += n;
        }
    }

    // With a limit of 5 s the wake-up falls 5 s after the start of the call and, once overrun is
    // set, at 10 s, unless the overall deadline comes first.
    Clock::time_point nextDeadline() const {
        Clock::time_point next = mDeadline;
        if (mCall) {
            const auto due = mCall->start + (mCall->overrun ? kGraceFactor : 1) * mCall->limit;
            next = std::min(next, due);
        }
        return next;
    }

    void handle(const std::string& line) {
        Message m;
        if (!parseMessage(line, &m))
            return;
        switch (m.kind) {
            case Message::Kind::Verdict:
                mReport.set(m.check, m.status, m.text);
                break;
            case Message::Kind::Step:
                mCurrent = m.check;
                mStep = m.text;
                break;
            case Message::Kind::Begin:
                mCall = OpenCall{m.text, m.check, Clock::now(), m.limit};
                mCurrent = m.check;
                mStep = m.text;
                break;
            case Message::Kind::End:
                if (mCall && mCall->call == m.text)
                    mCall.reset();
                break;
            case Message::Kind::OwnProcess:
                mOwnProcesses.insert(static_cast<pid_t>(m.pid));
                break;
            case Message::Kind::Done:
                mDone = true;
                break;
        }
    }

    void checkTimes() {
        const auto now = Clock::now();
        // Reported once, at the limit. If the call then returns within the grace, End clears it
        // and the drive goes on; the failure stays, since Report::set lets no later pass replace
        // it.
        if (mCall && !mCall->overrun && now >= mCall->start + mCall->limit) {
            mCall->overrun = true;
            mReport.set(mCall->check, Status::Fail,
                        mCall->call + " did not return within " + describeDuration(mCall->limit));
        }
        // Tested separately from the limit, so a parent that wakes up late can take both steps in
        // one pass.
        if (mCall && now >= mCall->start + kGraceFactor * mCall->limit) {
            stop(mCall->call + " had not returned after " +
                 describeDuration(kGraceFactor * mCall->limit) + "; the check was stopped");
            return;
        }
        if (now >= mDeadline) {
            mReport.set(mCurrent, Status::Fail,
                        "the module did not get past this step in time (" + mStep + ")");
            stop("the check was stopped after its overall time limit");
        }
    }

    void stop(const std::string& why) {
        ::kill(mChild, SIGKILL);
        mStopped = true;
        mWhyStopped = why;
    }

    void finish() {
        if (!mEnded) {
            while (::waitpid(mChild, &mStatus, 0) < 0 && errno == EINTR) {
            }
        }
        ::close(mFd);
        const std::vector<LeftoverProcess> left = endLeftovers(mOwnProcesses);
        if (!left.empty()) {
            mReport.set(Check::Processes, Status::Fail,
                        "the module left " + std::to_string(left.size()) + " process" +
                            (left.size() == 1 ? "" : "es") + " running: " + describe(left) +
                            "; the checker killed " + (left.size() == 1 ? "it" : "them"));
        }
        if (mStopped) {
            mReport.skipPending("not reached: " + mWhyStopped);
            return;
        }
        const int status = mStatus;
        const bool failed = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
        if (failed || !mDone) {
            // An exit with status 0 is a fault too while the drive was not over: the module
            // ended the process under it.
            const std::string how =
                WIFSIGNALED(status)
                    ? std::string("died with signal ") + std::to_string(WTERMSIG(status)) + " (" +
                          strsignal(WTERMSIG(status)) + ")"
                    : "ended with exit status " + std::to_string(WEXITSTATUS(status));
            const std::string where = mCall ? " inside " + mCall->call : " (" + mStep + ")";
            mReport.set(mCurrent, Status::Fail, "the process running the module " + how + where);
            mReport.skipPending("not reached: the process running the module " + how);
            return;
        }
        if (left.empty())
            mReport.set(Check::Processes, Status::Pass, "none left running");
        mReport.skipPending("not reached");
    }

    const pid_t mChild;
    const int mFd;
    const Clock::time_point mDeadline;
    Report mReport;
    std::string mPartial;
    Check mCurrent = Check::ModuleRecord;
    std::string mStep = "starting";
    std::optional<OpenCall> mCall;
    bool mStopped = false;
    std::string mWhyStopped;
    bool mPipeOpen = true;
    bool mEnded = false;
    int mStatus = 0;
    bool mDone = false;
    std::set<pid_t> mOwnProcesses;
};

}  // namespace

Report supervise(const Options& options, const Drive& drive) {
    int fds[2];
    Report failed;
    if (::pipe(fds) != 0) {
        failed.set(Check::ModuleRecord, Status::Fail,
                   std::string("cannot make a pipe: ") + strerror(errno));
        failed.skipPending("not reached");
        return failed;
    }
    // Whatever the module starts and leaves behind comes back to the checker to be ended.
    adoptOrphans();
    const pid_t child = ::fork();
    if (child < 0) {
        failed.set(Check::ModuleRecord, Status::Fail,
                   std::string("cannot start the drive: ") + strerror(errno));
        failed.skipPending("not reached");
        ::close(fds[0]);
        ::close(fds[1]);
        return failed;
    }
    if (child == 0) {
        ::close(fds[0]);
        // The drive must not outlive a supervisor that was killed itself.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const Channel channel(fds[1]);
        drive(channel);
        channel.done();
        // No exit handlers: module threads may still run, and the library does not expect to be
        // torn down under them.
        ::_exit(0);
    }
    ::close(fds[1]);
    return Supervision(options, child, fds[0]).run();
}

}  // namespace checkmodule
