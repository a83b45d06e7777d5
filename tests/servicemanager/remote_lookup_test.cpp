// Looking up a name this process does not publish asks the manager that serves the socket
// folder named now, not the one asked first.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "EchoBinder.h"
#include "PrivateFolder.h"

namespace host_binder_test {
namespace {

constexpr const char* kInA = "host.binder.test.IEcho/in-a";
constexpr const char* kInB = "host.binder.test.IEcho/in-b";
constexpr const char* kInA2 = "host.binder.test.IEcho/in-a2";

// Another process that publishes `instance` and serves `folder` once told to go, until killed.
// Forked before this process starts any binder thread, so the child's library is whole.
class ServerChild {
  public:
    ServerChild(const std::string& folder, const char* instance) {
        int go[2];
        int ready[2];
        if (::pipe(go) != 0 || ::pipe(ready) != 0)
            return;
        mPid = ::fork();
        if (mPid == 0) {
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1)
                ::_exit(2);
            EchoProbe probe;
            ::setenv("AUDIOREMOTE_BINDER_DIR", folder.c_str(), 1);
            if (AServiceManager_addService(newEchoBinder(binder_host::kSelfPeer, &probe).get(),
                                           instance) != EX_NONE ||
                !binder_host::serveOtherProcesses() || ::write(ready[1], "r", 1) != 1)
                ::_exit(2);
            for (;;)
                ::pause();
        }
        ::close(go[0]);
        ::close(ready[1]);
        mGo = go[1];
        mReady = ready[0];
    }
    ~ServerChild() {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        ::close(mGo);
        ::close(mReady);
    }

    // True once it serves.
    bool serve() {
        char byte = 0;
        return mPid > 0 && ::write(mGo, "g", 1) == 1 && ::read(mReady, &byte, 1) == 1;
    }

  private:
    pid_t mPid = -1;
    int mGo = -1;
    int mReady = -1;
};

bool answers(const char* instance) {
    ndk::SpAIBinder found(AServiceManager_checkService(instance));
    EchoAnswer answer;
    return found.get() != nullptr && echo(found, 1, &answer) == STATUS_OK && answer.value == 2;
}

TEST(RemoteLookup, AsksTheManagerOfTheFolderNamedNowAndOfTheSocketThatLiesThere) {
    const ar_test::PrivateFolder folderA("lookup");
    const ar_test::PrivateFolder folderB("lookup");
    const std::string& a = folderA.path();
    const std::string& b = folderB.path();
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    ServerChild inA(a, kInA);
    ServerChild inB(b, kInB);
    // Takes folder a over once the first server's socket is gone from it.
    ServerChild inA2(a, kInA2);
    ASSERT_TRUE(inA.serve());
    ASSERT_TRUE(inB.serve());

    ::setenv("AUDIOREMOTE_BINDER_DIR", a.c_str(), 1);
    EXPECT_TRUE(answers(kInA));
    ::setenv("AUDIOREMOTE_BINDER_DIR", b.c_str(), 1);
    EXPECT_TRUE(answers(kInB));
    EXPECT_FALSE(answers(kInA));
    ::setenv("AUDIOREMOTE_BINDER_DIR", a.c_str(), 1);
    EXPECT_TRUE(answers(kInA));

    // The first server lives on, but its socket is not the one in the folder any more.
    ::unlink((a + "/servicemanager").c_str());
    ASSERT_TRUE(inA2.serve());
    EXPECT_TRUE(answers(kInA2));
    EXPECT_FALSE(answers(kInA));

    ::unsetenv("AUDIOREMOTE_BINDER_DIR");
}

}  // namespace
}  // namespace host_binder_test
