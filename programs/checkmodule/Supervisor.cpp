/*
 * Runs the drive in a forked child and turns what it writes to a pipe into a Report. The parent's
 * loop alternates between readOnce, which waits for messages or the nearest deadline, and
 * checkTimes, which fails late calls and kills a child that is stuck. The loop ends at the end of
 * the pipe or after a kill; finish then reaps the child and gives each check still pending a
 * reason. A crash or hang in the module therefore costs the child only, and the report still comes
 * out.
 */
#include "Supervisor.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace checkmodule {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A call that overran its limit gets as long again to return before the child is stopped, so
// a slow call is still reported with the time it took and the drive goes on.
constexpr int kGraceFactor = 2;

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
        while (!mStopped && readOnce()) {
            checkTimes();
        }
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

    // False at the end of the pipe.
    bool readOnce() {
        // May be negative when a deadline has already passed; poll would take that as waiting
        // forever, hence the clamp to 0 below.
        int waitMs = static_cast<int>(
            std::chrono::duration_cast<milliseconds>(nextDeadline() - Clock::now()).count());
        pollfd p{mFd, POLLIN, 0};
        int ready = ::poll(&p, 1, waitMs < 0 ? 0 : waitMs);
        if (ready < 0)
            return errno == EINTR;
        // A timeout is no error: returning true lets run go on to checkTimes.
        if (ready == 0)
            return true;
        char buffer[4096];
        ssize_t n = ::read(mFd, buffer, sizeof buffer);
        if (n < 0)
            return errno == EINTR;
        if (n == 0)
            return false;
        // A read can end in the middle of a line or hold several. The unfinished tail stays in
        // mPartial until its newline arrives; a tail without one at the end of the pipe is
        // dropped.
        mPartial.append(buffer, static_cast<size_t>(n));
        size_t newline;
        while ((newline = mPartial.find('\n')) != std::string::npos) {
            handle(mPartial.substr(0, newline));
            mPartial.erase(0, newline + 1);
        }
        return true;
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
                // The clock starts when the parent handles the message, and a new Begin replaces a
                // call that is still open.
                mCall = OpenCall{m.text, m.check, Clock::now(), m.limit};
                mCurrent = m.check;
                mStep = m.text;
                break;
            case Message::Kind::End:
                // An End with another name leaves the open call and its limit in force.
                if (mCall && mCall->call == m.text)
                    mCall.reset();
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
        int status = 0;
        while (::waitpid(mChild, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(mFd);
        // Comes before the look at the exit status: the parent's own SIGKILL would otherwise be
        // reported as a crash of the module.
        if (mStopped) {
            mReport.skipPending("not reached: " + mWhyStopped);
            return;
        }
        if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) {
            const std::string how =
                WIFSIGNALED(status) ? std::string("signal ") + std::to_string(WTERMSIG(status)) +
                                          " (" + strsignal(WTERMSIG(status)) + ")"
                                    : "exit status " + std::to_string(WEXITSTATUS(status));
            // Blames the check of the last Step or Begin message, even if that check had passed
            // already.
            mReport.set(mCurrent, Status::Fail,
                        "the process running the module died with " + how + " (" + mStep + ")");
            mReport.skipPending("not reached: the process running the module died");
            return;
        }
        // A normal exit can still leave checks without a verdict, for example when the drive
        // returned early.
        mReport.skipPending("not reached");
    }

    const pid_t mChild;
    const int mFd;
    const Clock::time_point mDeadline;
    Report mReport;
    std::string mPartial;
    // Until the first message arrives, a death or timeout is charged to this check, with
    // "starting" as the step.
    Check mCurrent = Check::ModuleRecord;
    std::string mStep = "starting";
    std::optional<OpenCall> mCall;
    bool mStopped = false;
    std::string mWhyStopped;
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
        drive(Channel(fds[1]));
        // No exit handlers: module threads may still run, and the library does not expect to be
        // torn down under them.
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's copy of the write end has to be closed by now; while it was open, the read
    // would never see the end of the pipe after the child exits. The Supervision takes over the
    // read end and closes it in finish.
    return Supervision(options, child, fds[0]).run();
}

}  // namespace checkmodule
