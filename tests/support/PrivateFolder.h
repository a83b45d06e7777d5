// A folder of this user's alone for one test's sockets, manifests or modules, removed with all
// it holds when the object goes. The host serves only from a folder with exactly mode 0700, so
// that is what it gets, whatever the umask.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace ar_test {

class PrivateFolder {
  public:
    // `purpose` goes into the name, for whoever finds a folder a crashed test left behind.
    // With `variable` (AUDIOREMOTE_BINDER_DIR, AR_VINTF_MANIFEST_DIR) the environment names the
    // folder there while it lives.
    explicit PrivateFolder(const std::string& purpose = "test", const char* variable = nullptr)
        : mVariable(variable) {
        std::string pattern = "/tmp/audioremote-" + purpose + "-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr)
            return;
        mPath = pattern;
        ::chmod(mPath.c_str(), 0700);
        if (mVariable != nullptr)
            ::setenv(mVariable, mPath.c_str(), 1);
    }
    ~PrivateFolder() {
        if (mVariable != nullptr) {
            const char* named = ::getenv(mVariable);
            if (named != nullptr && mPath == named)
                ::unsetenv(mVariable);
        }
        remove();
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Empty if the folder could not be made.
    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }

    // The folder and everything in it gone now; the path stays, for a test that makes it again.
    void remove() {
        if (mPath.empty())
            return;
        ::nftw(
            mPath.c_str(),
            [](const char* path, const struct stat*, int, struct FTW*) {
                std::remove(path);
                return 0;
            },
            16, FTW_DEPTH | FTW_PHYS);
    }

  private:
    const char* mVariable;
    std::string mPath;
};

}  // namespace ar_test
