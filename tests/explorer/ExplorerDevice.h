// The device module the explorer offers the library: every entry point is a switch point, the
// session registration of a device id beginning with "refuse" is refused, and every misuse
// (a second open while one is open, a close of what is not open, a call into a closed device)
// is counted as a fault.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <hardware/hardware.h>

#include "audio_remote_hw_device.h"

namespace explorer {

class ExplorerDevice {
  public:
    ExplorerDevice();
    ~ExplorerDevice();
    ExplorerDevice(const ExplorerDevice&) = delete;
    ExplorerDevice& operator=(const ExplorerDevice&) = delete;

    // For the next schedule: nothing open, nothing counted.
    void reset();

    bool open() const;
    int opens() const;
    int closes() const;
    std::vector<std::string> faults() const;

    struct Record;

  private:
    friend struct DeviceEntries;
    mutable std::mutex mMutex;
    std::vector<Record*> mRecords;
    Record* mOpen = nullptr;
    int mOpens = 0;
    int mCloses = 0;
    std::vector<std::string> mFaults;
    hw_module_methods_t mMethods{};
    hw_module_t mModule{};
};

}  // namespace explorer
