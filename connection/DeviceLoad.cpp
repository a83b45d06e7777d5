// Loading, wiring, initialising and closing the one remote audio device.
#include "connection/DeviceLoad.h"

#include <cerrno>
#include <cstring>

#include <android/log.h>
#include <hardware/hardware.h>

#include "LogTag.h"
#include "connection/AudioRemoteConnect.h"
#include "connection/ConnectionLock.h"
#include "connection/DeviceSlot.h"

namespace VIR_AUDIO_REMOTE {

const char* AUDIO_HARDWARE_MODULE_ID = "audio";

namespace {

constexpr const char* kModuleInstance = "r_connect";
constexpr const char* kDeviceName = "audio_remote_hw_if";

}  // namespace

int AudioRemoteConnect::loadAudioInterface(const char* if_name, audio_remote_hw_device** dev) {
    const hw_module_t* module = nullptr;
    int rc = hw_get_module_by_class(AUDIO_HARDWARE_MODULE_ID, if_name, &module);
    if (rc != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "%s couldn't load connect hw module %s.%s (%s)", "loadAudioInterface",
                            AUDIO_HARDWARE_MODULE_ID, if_name, strerror(-rc));
        *dev = nullptr;
        return rc;
    }
    // A module without an open method cannot give a device; treat it like a refused open.
    rc = (module != nullptr && module->methods != nullptr && module->methods->open != nullptr)
             ? module->methods->open(module, kDeviceName, reinterpret_cast<hw_device_t**>(dev))
             : -EINVAL;
    if (rc != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s couldn't connect audio hw device",
                            "loadAudioInterface");
        *dev = nullptr;
        return rc;
    }
    return 0;
}

int LoadDevice(const DeviceUpcalls& upcalls) {
    DeviceLoadGuard load;
    if (CurrentDevice() != nullptr) {
        __android_log_print(ANDROID_LOG_INFO, kLogTag,
                            "%s: connectHwDev already existed, skip init it.", "loadConnectHwDev");
        return 0;
    }

    // Opened into a local and published at once, so every write of connectHwDev goes through
    // the slot lock.
    audio_remote_hw_device* dev = nullptr;
    if (AudioRemoteConnect::loadAudioInterface(kModuleInstance, &dev) != 0 || dev == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: loadAudioInterface error !",
                            "loadConnectHwDev");
        return -1;
    }
    PublishDevice(dev);

    dev->open_ctrl_session_cb = upcalls.openCtrlSession;
    dev->close_ctrl_session_cb = upcalls.closeCtrlSession;
    dev->set_parameter_cb = upcalls.setParameter;
    dev->open_data_session_cb = upcalls.openDataSession;
    dev->close_data_session_cb = upcalls.closeDataSession;
    dev->write_stream_buffer_cb = upcalls.writeStreamBuffer;
    dev->read_stream_buffer_cb = upcalls.readStreamBuffer;

    // Without connectLock: the device may call upcalls during init, and they find the callback.
    if (dev->init(dev) == 0) {
        return 0;
    }
    TearDownDevice(false, false);
    return -1;
}

void AudioRemoteConnect::unInitModule() {
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "%s: AudioRemoteConnect uninit enter;",
                        "unInitModule");
    // The load lock first: a load in progress finishes (its init may need connectLock for
    // upcalls) before the teardown takes connectLock.
    DeviceLoadGuard load;
    ConnectionGuard connection;
    if (connectDevInterface != nullptr || CurrentDevice() == nullptr) {
        return;
    }
    // deinit and close run under connectLock. Upcalls waiting for it meanwhile, and those the
    // device makes from inside deinit/close, are answered as if no client were there, and
    // postMsg handlers still inside the device are waited for first. The load lock keeps the
    // device seen above in the slot until then.
    TearDownDevice(true, true);
}

}  // namespace VIR_AUDIO_REMOTE
