// The seven functions the device calls through its callback slots.
#pragma once

#include "audio_remote_hw_device.h"

namespace VIR_AUDIO_REMOTE {

// Session control: requests 60001..60005 to the client.
int OpenCtrlSessionCB(const char* deviceId, const char* serviceId, int type);
void CloseCtrlSessionCB(const char* deviceId, const char* serviceId, int sessionId, int type);
void SetParameterCB(const char* deviceId, const char* serviceId, int sessionId, int type,
                    audio_parameter_profile profile);
int OpenDataSessionCB(const char* deviceId, const char* serviceId, int type);
void CloseDataSessionCB(const char* deviceId, const char* serviceId, int sessionId, int type);

// Stream data.
void WriteStreamBufferCB(const char* deviceId, const char* serviceId, int sessionId,
                         virtual_stream_data stream);
int ReadStreamBufferCB(const char* deviceId, const char* serviceId, int sessionId,
                       virtual_stream_data stream);

}  // namespace VIR_AUDIO_REMOTE
