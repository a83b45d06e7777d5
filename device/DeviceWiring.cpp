// The device's callback slots get the upcalls of this bridge: the load itself lives on the
// connection floor, which takes them from here rather than reach up for them.
#include "connection/AudioRemoteConnect.h"
#include "connection/DeviceLoad.h"
#include "device/Upcalls.h"

namespace VIR_AUDIO_REMOTE {

int AudioRemoteConnect::loadConnectHwDev() {
    static constexpr DeviceUpcalls kUpcalls{
        OpenCtrlSessionCB,  CloseCtrlSessionCB,  SetParameterCB,     OpenDataSessionCB,
        CloseDataSessionCB, WriteStreamBufferCB, ReadStreamBufferCB,
    };
    return LoadDevice(kUpcalls);
}

}  // namespace VIR_AUDIO_REMOTE
