// The checker on the device: kernel binder needs nothing set up, and the pool's threads are
// the ones libbinder names "binder:<pid>_<n>".
#include <map>

#include "Transport.h"

namespace checkmodule {
namespace {

class DeviceTransport : public Transport {
  public:
    bool serveOtherProcesses(std::string*) override { return true; }

    // A thread the module starts from a binder thread inherits that thread's name, so a binder
    // name seen more than once stands for one binder thread and module threads.
    std::vector<int> binderThreads(const std::vector<std::pair<int, std::string>>& all) override {
        std::map<std::string, int> first;
        for (const auto& thread : all) {
            if (thread.second.rfind("binder:", 0) == 0 && first.count(thread.second) == 0)
                first[thread.second] = thread.first;
        }
        std::vector<int> ids;
        for (const auto& entry : first)
            ids.push_back(entry.second);
        return ids;
    }
};

}  // namespace

std::unique_ptr<Transport> makeTransport(std::string*) {
    return std::make_unique<DeviceTransport>();
}

}  // namespace checkmodule
