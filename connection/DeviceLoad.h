// Loading the one device into its slot, and closing it when its last client has died.
#pragma once

#include "audio_remote_hw_device.h"

namespace VIR_AUDIO_REMOTE {

// The functions a loaded device calls back, one for each of its callback slots. The load takes
// them from its caller, so this floor wires the upcalls without knowing where they live.
struct DeviceUpcalls {
    open_session_cb_t openCtrlSession;
    close_session_cb_t closeCtrlSession;
    set_parameter_cb_t setParameter;
    open_session_cb_t openDataSession;
    close_session_cb_t closeDataSession;
    write_stream_buffer_cb_t writeStreamBuffer;
    read_stream_buffer_cb_t readStreamBuffer;
};

// loadConnectHwDev with the upcalls to wire: 0 when a device is open afterwards (loaded now, or
// already open and left as it is), -1 on any failure with the slot left empty.
int LoadDevice(const DeviceUpcalls& upcalls);

}  // namespace VIR_AUDIO_REMOTE
