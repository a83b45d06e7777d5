// The checker on the host: the service is served to the client's process through a service
// manager socket in a private folder of its own (AUDIOREMOTE_BINDER_DIR for this process and
// the ones it starts), removed with the transport. Binder threads are known by id.
#include <stdlib.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <Transport.h>
#include <host/binder_host.h>

namespace checkmodule {
namespace {

const char* const kSocketName = "servicemanager";

class HostTransport : public Transport {
  public:
    explicit HostTransport(std::string folder) : mFolder(std::move(folder)) {}
    ~HostTransport() override {
        ::unlink((mFolder + "/" + kSocketName).c_str());
        ::rmdir(mFolder.c_str());
    }

    bool serveOtherProcesses(std::string* why) override {
        if (binder_host::serveOtherProcesses())
            return true;
        *why = "no service manager socket in " + binder_host::socketDirectory();
        return false;
    }

    std::vector<int> binderThreads(const std::vector<std::pair<int, std::string>>&) override {
        return binder_host::binderThreadIds();
    }

  private:
    const std::string mFolder;
};

}  // namespace

std::unique_ptr<Transport> makeTransport(std::string* error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    // The socket's whole path must fit a Unix socket address.
    constexpr size_t kRoom = sizeof(sockaddr_un{}.sun_path) - 1;
    std::string pattern = base + "/audioremote-check-XXXXXX";
    if (pattern.size() + 1 + std::strlen(kSocketName) > kRoom)
        pattern = "/tmp/audioremote-check-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        *error = "cannot make a folder like " + pattern + ": " + std::strerror(errno);
        return nullptr;
    }
    ::setenv("AUDIOREMOTE_BINDER_DIR", pattern.c_str(), 1);
    // Only the checker's own client is to reach the service.
    ::unsetenv("AUDIOREMOTE_ALLOWED_UIDS");
    return std::make_unique<HostTransport>(pattern);
}

}  // namespace checkmodule
