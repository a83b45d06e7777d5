// What the checker needs of the binder transport beyond the NDK, one definition per build: on
// the device (DeviceTransport.cpp) kernel binder serves every process and libbinder names its
// threads; the host's (sim/checkmodule) has its own socket transport to set up.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace checkmodule {

class Transport {
  public:
    virtual ~Transport() = default;
    // After the service is published: lets the processes the drive starts reach it.
    virtual bool serveOtherProcesses(std::string* why) = 0;
    // Of the threads of this process (ids and names), those the binder runs: not the module's.
    virtual std::vector<int> binderThreads(const std::vector<std::pair<int, std::string>>& all) = 0;
};

// Made once, before anything starts a thread; null with the reason in `error` when the
// transport cannot be set up. Whatever it made is removed with it.
std::unique_ptr<Transport> makeTransport(std::string* error);

}  // namespace checkmodule
