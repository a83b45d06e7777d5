// The drive's end of the client: commands to the client's process over a socket pair, the
// figures it sends back, and its end, which the drive reaps so that it knows how it came.
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "ClientWire.h"
#include "ScriptedClient.h"

namespace checkmodule {
namespace {

// What a command gives once the client's process has ended.
constexpr int32_t kClientGone = -1000003;

const char* const kSocketName = "servicemanager";

class ClientProcess : public ScriptedClient {
  public:
    // Takes over both the child and the descriptor: reap() waits for pid, and the destructor
    // closes fd.
    ClientProcess(ClientIds ids, pid_t pid, int fd)
        : ScriptedClient(std::move(ids)), mPid(pid), mFd(fd) {}

    // The child is killed and reaped before the socket closes, so destroying a client that still
    // runs blocks until its process has ended.
    ~ClientProcess() override {
        die();
        ::close(mFd);
    }

    int32_t connect(std::chrono::milliseconds timeout) override {
        return ask(wire::Command::Connect, static_cast<int32_t>(timeout.count()));
    }
    int32_t registerSession() override { return ask(wire::Command::RegisterSession, 0); }
    int32_t unregisterSession(const std::string& serviceId) override {
        return ask(wire::Command::UnregisterSession, 0, serviceId);
    }
    void answerNextControlOpen(OpenAnswer answer) override {
        ask(wire::Command::AnswerNextControlOpen, static_cast<int32_t>(answer));
    }
    void dieInsideNextStreamCall(bool reads) override {
        ask(wire::Command::DieInsideNextStreamCall, reads ? 1 : 0);
    }

    void die() override {
        // Once waitpid has collected the child, its pid may belong to another process, so a second
        // call must not send the signal again.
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
        ask(wire::Command::Serve, static_cast<int32_t>(wait.count()));
    }

    // A copy as of the last reply, plus the death flags reap() sets; what the client counts
    // between two commands shows only after the next one.
    ClientFigures figures() const override { return mFigures; }

    std::string ending() const override {
        if (!mEnded)
            return "";
        // The raw wait status decides the wording: SIGKILL gives "killed by SIGKILL", signal 11
        // gives "ended by signal 11" with its description, and a plain _exit(0) gives "ended with
        // exit status 0".
        if (WIFSIGNALED(mStatus)) {
            const int signal = WTERMSIG(mStatus);
            return signal == SIGKILL ? "killed by SIGKILL"
                                     : "ended by signal " + std::to_string(signal) + " (" +
                                           strsignal(signal) + ")";
        }
        return "ended with exit status " + std::to_string(WEXITSTATUS(mStatus));
    }

  private:
    // One command at a time: sends the request and blocks until its answer comes. A failed send, a
    // reply of the wrong size or a Dying notice leads to reap(), after which each further command
    // returns kClientGone at once.
    int32_t ask(wire::Command command, int32_t value, const std::string& text = "") {
        if (mEnded)
            return kClientGone;
        char packet[wire::kMaxPacket];
        const wire::Request request{command, value};
        // A request is 8 bytes, so the text may have 4096 - 8 = 4088. A longer one is not sent,
        // and mEnded stays as it was.
        if (sizeof request + text.size() > sizeof packet)
            return kClientGone;
        std::memcpy(packet, &request, sizeof request);
        std::memcpy(packet + sizeof request, text.data(), text.size());
        ssize_t sent;
        do {
            // MSG_NOSIGNAL turns a closed far end into an error here; without it SIGPIPE would by
            // default end the drive.
            sent = ::send(mFd, packet, sizeof request + text.size(), MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            reap();
            return kClientGone;
        }
        for (;;) {
            wire::Reply reply;
            ssize_t n;
            do {
                n = ::recv(mFd, &reply, sizeof reply, 0);
            } while (n < 0 && errno == EINTR);
            // When the child's end is closed recv gives 0, which fails this test just as an error
            // does.
            if (n != static_cast<ssize_t>(sizeof reply)) {
                reap();
                return kClientGone;
            }
            // Taken before the kind is looked at, so that a Dying notice also leaves its last
            // figures behind.
            mFigures = reply.figures;
            if (reply.kind == wire::Kind::Answer)
                return reply.ret;
            // Killing itself inside the device's upcall: the command is never answered.
            mDyingInsideUpcall = true;
            reap();
            return kClientGone;
        }
    }

    // The one place that sets mEnded. It blocks until the child ends, and later calls return
    // early, since a child can be waited for only once.
    void reap() {
        if (mEnded)
            return;
        while (::waitpid(mPid, &mStatus, 0) < 0 && errno == EINTR) {
        }
        mEnded = true;
        mFigures.dead = true;
        // The notice alone is not enough: the process must also have ended by SIGKILL. A client
        // killed by die() while idle sent no notice, so this stays false.
        mFigures.diedInsideUpcall =
            mDyingInsideUpcall && WIFSIGNALED(mStatus) && WTERMSIG(mStatus) == SIGKILL;
    }

    const pid_t mPid;
    const int mFd;
    ClientFigures mFigures;
    bool mDyingInsideUpcall = false;
    bool mEnded = false;
    // As waitpid filled it in; it means something only once mEnded is true.
    int mStatus = 0;
};

}  // namespace

std::unique_ptr<ScriptedClient> startClientProcess(ClientIds ids,
                                                   const std::vector<int>& closeInChild,
                                                   std::string* error) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        *error = std::string("cannot make a socket pair: ") + std::strerror(errno);
        return nullptr;
    }
    // Read before the fork, so that the child can compare it with its getppid().
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        *error = std::string("cannot fork: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    if (child == 0) {
        ::close(fds[0]);
        // A fork copies the open descriptors, and close-on-exec does nothing without an exec, so
        // these have to be closed by hand.
        for (int fd : closeInChild)
            ::close(fd);
        // The client must not outlive the drive, even one that was killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the drive died before prctl took effect, no signal will come; the changed parent
        // shows it.
        if (::getppid() != parent)
            ::_exit(0);
        // Never returns, so the child does not run on into the lines meant for the drive.
        wire::runClient(fds[1], ids);
    }
    ::close(fds[1]);
    return std::make_unique<ClientProcess>(std::move(ids), child, fds[0]);
}

SocketFolder::SocketFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    // The socket's whole path must fit a Unix socket address.
    constexpr size_t kRoom = sizeof(sockaddr_un{}.sun_path) - 1;
    std::string pattern = base + "/audioremote-check-XXXXXX";
    // With the 108-byte sun_path of Linux, kRoom is 107. The template adds 25 characters and
    // "/servicemanager" 15, so a base of up to 67 is used and a longer one gives way to /tmp.
    if (pattern.size() + 1 + std::strlen(kSocketName) > kRoom)
        pattern = "/tmp/audioremote-check-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        mError = "cannot make a folder like " + pattern + ": " + std::strerror(errno);
        // mPath stays empty, which tells the destructor that there is nothing to remove.
        return;
    }
    mPath = pattern;
    ::setenv("AUDIOREMOTE_BINDER_DIR", mPath.c_str(), 1);
    // Only the checker's own client is to reach the service.
    ::unsetenv("AUDIOREMOTE_ALLOWED_UIDS");
}

SocketFolder::~SocketFolder() {
    if (mPath.empty())
        return;
    ::unlink((mPath + "/" + kSocketName).c_str());
    ::rmdir(mPath.c_str());
}

}  // namespace checkmodule
