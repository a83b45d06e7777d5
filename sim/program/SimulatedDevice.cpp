#include <program/SimulatedDevice.h>

#include <cstring>

#include <hardware/hardware.h>

namespace arhost {

const sim_device_module* findSimulatedDevice() {
    const hw_module_t* module = nullptr;
    if (hw_get_module_by_class("audio", "r_connect", &module) != 0 || module == nullptr) {
        return nullptr;
    }
    // The name lies inside every module record; only then is it safe to look past it.
    if (module->name == nullptr || std::strcmp(module->name, SIM_DEVICE_MODULE_NAME) != 0) {
        return nullptr;
    }
    auto sim = reinterpret_cast<const sim_device_module*>(module);
    return sim->magic == SIM_DEVICE_MODULE_MAGIC ? sim : nullptr;
}

}  // namespace arhost
