// The least code each path's own work takes: the same request text written with jsoncpp's
// writer from literal keys it does not copy, answers and messages read with one lookup per
// member, and the byte copies the stream record demands. Each function builds what the call to
// the client would carry, hands it to a sink that keeps it alive only until it returns, and
// frees it, as an upcall does. Built as a library of its own so that its instructions are told
// apart from the service library's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_remote_hw_device.h"

namespace ar_lean {

// Open requests: {"deviceId","serviceId"} out, the answer's "sessionId" back (-1 if none).
int32_t openSession(const char* deviceId, const char* serviceId, const std::string& answer);
// Close requests: {"deviceId","serviceId","sessionId"}.
void closeSession(const char* deviceId, const char* serviceId, int sessionId);
void setParameter(const char* deviceId, const char* serviceId, int sessionId,
                  const audio_parameter_profile& profile);
// A write's header, and the device's bytes into the record's vector.
void writeStream(const char* deviceId, const char* serviceId, int sessionId,
                 const virtual_stream_data& stream);
// A read's header, and the bytes received into the device's buffer; the count copied.
int readStream(const char* deviceId, const char* serviceId, int sessionId,
               const virtual_stream_data& stream, const std::vector<uint8_t>& received);
// The request texts alone, as the functions above send them.
std::string idsRequest(const char* deviceId, const char* serviceId);
std::string sessionRequest(const char* deviceId, const char* serviceId, int sessionId);
std::string setParameterRequest(const char* deviceId, const char* serviceId, int sessionId,
                                const audio_parameter_profile& profile);
std::string writeRequest(const char* deviceId, const char* serviceId, int sessionId,
                         const virtual_stream_data& stream);
std::string readRequest(const char* deviceId, const char* serviceId, int sessionId,
                        const virtual_stream_data& stream);

// Parses a postMsg text and reads the members its key code's handler reads: 0 when all are
// there and of their kind, -1 otherwise.
int32_t readPost(int32_t keyCode, const std::string& text);

}  // namespace ar_lean
