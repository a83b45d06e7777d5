/*
 * Takes a module through three stages: its record, its open, and the record of the device it
 * opened. Each stage works on the pointer the one before it produced, and a null or false from any
 * of them ends the probe with the reason already on the channel. The device is closed again inside
 * the last stage, so a module that is returned has been through a full open and close. Calls
 * through the module's function pointers go through timed, which announces them before they start.
 */
#include "ModuleProbe.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include <audio_remote_hw_device.h>

#include "DeviceProxy.h"

namespace checkmodule {
namespace {

constexpr const char* kClass = "audio";
constexpr const char* kFileName = "audio.r_connect.default.so";
constexpr const char* kDeviceName = "audio_remote_hw_if";
// The real name is a prefix of this one, so a module that compares only the first characters, as
// many as the real name has, accepts it and is caught.
constexpr const char* kWrongDeviceName = "audio_remote_hw_if_not_this_one";

// "/a/b.so" gives "b.so", and a path without a slash is returned whole.
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

// As libhardware loads a module file: dlopen with RTLD_NOW, then its HAL_MODULE_INFO_SYM, whose
// id must be the class asked for. The module stays loaded for the life of the process.
const hw_module_t* loadModule(const std::string& path, const Channel& channel) {
    struct stat info {};
    // Checked ahead of dlopen so that a missing file or a directory gets a plain reason instead of
    // the loader's message.
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        channel.fail(Check::ModuleRecord, "no module file at " + path);
        return nullptr;
    }
    if (baseName(path) != kFileName) {
        channel.fail(Check::ModuleRecord, std::string("the loader looks for ") + kFileName +
                                              "; this file is named " + baseName(path));
        return nullptr;
    }
    // RTLD_NOW resolves the module's undefined functions here, so a missing one is reported as a
    // load failure instead of ending the process at a later call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        // dlerror clears its message when read, so it is read once and kept.
        const char* why = ::dlerror();
        channel.fail(Check::ModuleRecord, std::string("it cannot be loaded: ") +
                                              (why != nullptr ? why : "unknown error"));
        return nullptr;
    }
    auto* module = static_cast<hw_module_t*>(::dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR));
    if (module == nullptr) {
        channel.fail(Check::ModuleRecord,
                     std::string("it exports no ") + HAL_MODULE_INFO_SYM_AS_STR);
        return nullptr;
    }
    if (module->id == nullptr || std::strcmp(module->id, kClass) != 0) {
        channel.fail(Check::ModuleRecord, std::string("its id is \"") +
                                              (module->id != nullptr ? module->id : "(null)") +
                                              "\", not \"" + kClass + "\"");
        return nullptr;
    }
    // As the loader does: the module record learns its handle.
    module->dso = handle;
    return module;
}

bool checkModuleRecord(const hw_module_t* m, const Channel& channel) {
    // Faults are collected rather than returned one at a time, so a single report names them all.
    // An empty list also means that name is not null, which the pass message relies on, and that
    // methods->open can be called.
    std::vector<std::string> faults;
    if (m->tag != HARDWARE_MODULE_TAG)
        faults.push_back("tag is not HARDWARE_MODULE_TAG");
    if (m->module_api_version == 0)
        faults.push_back("module_api_version is 0");
    if (m->name == nullptr || m->name[0] == '\0')
        faults.push_back("name is empty");
    if (m->methods == nullptr || m->methods->open == nullptr)
        faults.push_back("methods->open is null");
    if (!faults.empty()) {
        channel.fail(Check::ModuleRecord, join(faults));
        return false;
    }
    channel.pass(Check::ModuleRecord, std::string("\"") + m->name + "\", module API " +
                                          std::to_string(m->module_api_version) + ", HAL API " +
                                          std::to_string(m->hal_api_version));
    return true;
}

// A call into the module that the supervisor times: a module that blocks in it is stopped.
template <typename Call>
int timed(const Channel& channel, const char* name, Check check, std::chrono::milliseconds limit,
          Call&& call) {
    // The announcement has to come before the call: if the call never returns, end is not reached,
    // and the name and limit already sent are what the supervisor has to go by. Nothing here
    // enforces the limit itself.
    channel.begin(name, check, limit);
    const int rc = call();
    channel.end(name);
    return rc;
}

audio_remote_hw_device* openDevice(const hw_module_t* m, const Channel& channel,
                                   std::chrono::milliseconds limit) {
    hw_device_t* wrong = nullptr;
    const int wrongRc = timed(channel, "open", Check::Open, limit,
                              [&] { return m->methods->open(m, kWrongDeviceName, &wrong); });
    // A module that accepted the wrong name may have handed out a device. It is closed before the
    // real open, so that a module allowing one device at a time does not refuse that open on its
    // account.
    if (wrongRc == 0 && wrong != nullptr && wrong->close != nullptr)
        timed(channel, "close", Check::Open, limit, [&] { return wrong->close(wrong); });

    // Starts as null so that an open that returns 0 without setting a device is noticed; the
    // reason then ends in "gave 0, no device".
    hw_device_t* device = nullptr;
    const int rc = timed(channel, "open", Check::Open, limit,
                         [&] { return m->methods->open(m, kDeviceName, &device); });
    if (rc != 0 || device == nullptr) {
        channel.fail(Check::Open, std::string("open(\"") + kDeviceName + "\") gave " +
                                      std::to_string(rc) +
                                      (device == nullptr ? ", no device" : ""));
        return nullptr;
    }
    // An accepted wrong name fails the check but does not end the probe: the device from the right
    // name is still returned, and its record is checked as well.
    if (wrongRc == 0) {
        channel.fail(Check::Open, std::string("open(\"") + kWrongDeviceName + "\") was accepted");
    } else {
        channel.pass(Check::Open, std::string("a wrong name gave ") + std::to_string(wrongRc));
    }
    // The cast relies on the hw_device_t being the first member of the device struct, as
    // libhardware's convention requires, so both pointers hold the same address.
    return reinterpret_cast<audio_remote_hw_device*>(device);
}

bool checkDeviceRecord(const hw_module_t* m, audio_remote_hw_device* dev, const Channel& channel,
                       std::chrono::milliseconds limit) {
    std::vector<std::string> faults;
    if (dev->common.tag != HARDWARE_DEVICE_TAG)
        faults.push_back("tag is not HARDWARE_DEVICE_TAG");
    if (dev->common.version == 0)
        faults.push_back("version is 0");
    if (dev->common.module != m)
        faults.push_back("module does not point to the module record");
    // Pairs each entry's name with whether it is set. With deinit and unregister_session null, the
    // fault reads "null: deinit, unregister_session".
    const std::pair<const char*, bool> entries[] = {
        {"close", dev->common.close != nullptr},
        {"init", dev->init != nullptr},
        {"deinit", dev->deinit != nullptr},
        {"register_session", dev->register_session != nullptr},
        {"notify_open_control_session_result", dev->notify_open_control_session_result != nullptr},
        {"notify_set_parameter_result", dev->notify_set_parameter_result != nullptr},
        {"notify_open_data_session_result", dev->notify_open_data_session_result != nullptr},
        {"unregister_session", dev->unregister_session != nullptr},
    };
    std::vector<std::string> missing;
    for (const auto& entry : entries) {
        if (!entry.second)
            missing.push_back(entry.first);
    }
    if (!missing.empty())
        faults.push_back("null: " + join(missing));
    // The record belongs to the module and is gone once closed.
    const uint32_t version = dev->common.version;
    // The checker never calls init on this device; a module that calls back already is caught.
    proxy::fillProbeSlots(dev);
    // A null close is already among the faults, so here it only has to be skipped.
    if (dev->common.close != nullptr) {
        const int rc = timed(channel, "close", Check::DeviceRecord, limit,
                             [&] { return dev->common.close(&dev->common); });
        if (rc != 0)
            faults.push_back("close gave " + std::to_string(rc));
    }
    // The verdict waits until after the close, so that a nonzero result from it joins the record's
    // faults in one report. From here on `dev` must not be read, which is why the version was
    // copied earlier.
    if (!faults.empty()) {
        channel.fail(Check::DeviceRecord, join(faults));
        return false;
    }
    channel.pass(Check::DeviceRecord, "version " + std::to_string(version));
    return true;
}

}  // namespace

const hw_module_t* probeModule(const std::string& path, const Channel& channel,
                               std::chrono::milliseconds limit) {
    channel.step(Check::ModuleRecord, "loading " + path);
    const hw_module_t* module = loadModule(path, channel);
    // The order matters: openDevice calls methods->open without testing it, and checkModuleRecord
    // is what has ruled out a null there.
    if (module == nullptr || !checkModuleRecord(module, channel))
        return nullptr;
    channel.step(Check::Open, "opening the device");
    audio_remote_hw_device* dev = openDevice(module, channel, limit);
    if (dev == nullptr)
        return nullptr;
    channel.step(Check::DeviceRecord, "checking the device record");
    return checkDeviceRecord(module, dev, channel, limit) ? module : nullptr;
}

}  // namespace checkmodule
