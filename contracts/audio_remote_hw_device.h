// The remote audio device as the closed module exposes it. Plain C: the module is built
// separately and only the byte layout below is shared with it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <hardware/hardware.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fixes the binary contract between the library and the device module: plain records and function
// pointers whose order and sizes both sides must agree on. Control runs both ways through
// audio_remote_hw_device: the library calls its entry points, and the device calls back through
// the slots that the library has filled. An open request answers with a session id, and the later
// close, parameter and stream callbacks carry such an id. Profiles and stream records travel by
// value. On 64-bit builds the assertions at the end stop compilation when an offset or size moves.
typedef struct audio_parameter_profile {
    uint32_t sampleRate;
    uint32_t channelMask;
    uint32_t audioFormat;
} audio_parameter_profile;

// One stream buffer: `len` bytes at `data`, in the device's memory.
typedef struct virtual_stream_data {
    uint32_t type;
    uint32_t len;
    // Keeps data at offset 16: 4 bytes of type, 4 of len and 2 * 4 here, so the pointer is 8-byte
    // aligned with no hidden padding.
    uint32_t reserved[2];
    uint8_t* data;
} virtual_stream_data;

// The result is the new session's id, or a failure code such as -1 when no session was opened.
typedef int (*open_session_cb_t)(const char* deviceId, const char* serviceId, int type);
typedef void (*close_session_cb_t)(const char* deviceId, const char* serviceId, int sessionId,
                                   int type);
// The profile is a 12-byte copy, so the callee never reads the device's own record.
typedef void (*set_parameter_cb_t)(const char* deviceId, const char* serviceId, int sessionId,
                                   int type, audio_parameter_profile profile);
// Only the record is copied: data still points at the device's bytes, and len is their only bound.
typedef void (*write_stream_buffer_cb_t)(const char* deviceId, const char* serviceId,
                                         int sessionId, virtual_stream_data stream);
typedef int (*read_stream_buffer_cb_t)(const char* deviceId, const char* serviceId, int sessionId,
                                       virtual_stream_data stream);

// common has to stay the first member: the platform's hw_device_t pointer and a pointer to this
// record are then the same address. New fields or a changed order would shift every later slot for
// a module built against the old layout.
typedef struct audio_remote_hw_device {
    // common.close releases the device: 0, or a negative error number.
    struct hw_device_t common;

    // Entry points the library calls.
    int (*init)(struct audio_remote_hw_device* dev);
    // TearDownDevice calls this before common.close, and only when asked to; by then the device is
    // out of its slot and the handlers of other threads have left it.
    void (*deinit)(struct audio_remote_hw_device* dev);
    // From here to unregister_session the entry points take no device pointer, unlike init and
    // deinit, so the call itself does not say which device is meant.
    int (*register_session)(const char* deviceId, const char* serviceId, int type);
    void (*notify_open_control_session_result)(int sessionId, int optRet);
    void (*notify_set_parameter_result)(int sessionId, int seqnum, int optRet);
    void (*notify_open_data_session_result)(int sessionId, int optRet);
    int (*unregister_session)(const char* deviceId, const char* serviceId, int type);

    // Slots the library fills before init; the device calls them from its own threads.
    open_session_cb_t open_ctrl_session_cb;
    close_session_cb_t close_ctrl_session_cb;
    set_parameter_cb_t set_parameter_cb;
    open_session_cb_t open_data_session_cb;
    close_session_cb_t close_data_session_cb;
    write_stream_buffer_cb_t write_stream_buffer_cb;
    read_stream_buffer_cb_t read_stream_buffer_cb;
} audio_remote_hw_device;

#if defined(__LP64__)
#ifdef __cplusplus
#define AR_LAYOUT_ASSERT static_assert
#else
#define AR_LAYOUT_ASSERT _Static_assert
#endif
// The first five checks cover the platform's own header: reserved starts at 16 and takes 12 * 8 =
// 96 bytes, which puts close at 112.
AR_LAYOUT_ASSERT(offsetof(hw_device_t, tag) == 0, "tag");
AR_LAYOUT_ASSERT(offsetof(hw_device_t, version) == 4, "version");
AR_LAYOUT_ASSERT(offsetof(hw_device_t, module) == 8, "module");
AR_LAYOUT_ASSERT(offsetof(hw_device_t, reserved) == 16, "reserved");
AR_LAYOUT_ASSERT(offsetof(hw_device_t, close) == 112, "close");
// common ends at 112 + 8 = 120, and each function pointer after it adds 8.
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, init) == 120, "init");
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, deinit) == 128, "deinit");
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, register_session) == 136, "register_session");
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, notify_open_control_session_result) == 144,
                 "notify_open_control_session_result");
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, notify_set_parameter_result) == 152,
                 "notify_set_parameter_result");
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, notify_open_data_session_result) == 160,
                 "notify_open_data_session_result");
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, unregister_session) == 168,
                 "unregister_session");
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, open_ctrl_session_cb) == 176,
                 "open_ctrl_session_cb");
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, close_ctrl_session_cb) == 184,
                 "close_ctrl_session_cb");
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, set_parameter_cb) == 192, "set_parameter_cb");
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, open_data_session_cb) == 200,
                 "open_data_session_cb");
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, close_data_session_cb) == 208,
                 "close_data_session_cb");
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, write_stream_buffer_cb) == 216,
                 "write_stream_buffer_cb");
AR_LAYOUT_ASSERT(offsetof(audio_remote_hw_device, read_stream_buffer_cb) == 224,
                 "read_stream_buffer_cb");
// Seven entry points and seven callback slots: 120 + 14 * 8 = 232. This also catches a field
// appended at the end, which no offset check would notice.
AR_LAYOUT_ASSERT(sizeof(audio_remote_hw_device) == 232, "device record size");
AR_LAYOUT_ASSERT(sizeof(audio_parameter_profile) == 12, "profile size");
AR_LAYOUT_ASSERT(offsetof(audio_parameter_profile, channelMask) == 4, "channelMask");
AR_LAYOUT_ASSERT(offsetof(audio_parameter_profile, audioFormat) == 8, "audioFormat");
AR_LAYOUT_ASSERT(sizeof(virtual_stream_data) == 24, "stream record size");
AR_LAYOUT_ASSERT(offsetof(virtual_stream_data, len) == 4, "len");
AR_LAYOUT_ASSERT(offsetof(virtual_stream_data, reserved) == 8, "reserved");
AR_LAYOUT_ASSERT(offsetof(virtual_stream_data, data) == 16, "data");
#undef AR_LAYOUT_ASSERT
#endif

#ifdef __cplusplus
}
#endif
