// The numbers the service and its client exchange: the device's requests to the client
// (sendMsg), the client's own messages (postMsg key codes) and the results postMsg answers.
#pragma once

#include <cstdint>

namespace VIR_AUDIO_REMOTE {

// Requests to the client through sendMsg.
constexpr int32_t REQ_OPEN_CONTROL_SESSION = 60001;
constexpr int32_t REQ_CLOSE_CONTROL_SESSION = 60002;
constexpr int32_t REQ_OPEN_DATA_SESSION = 60003;
constexpr int32_t REQ_CLOSE_DATA_SESSION = 60004;
constexpr int32_t REQ_SET_AUDIO_PARAMETER = 60005;

// Key codes of postMsg. 40001, 40002 and 40003 answer 60001, 60005 and 60003.
constexpr int32_t KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT = 40001;
constexpr int32_t KEY_NOTIFY_SET_PARAMETER_RESULT = 40002;
constexpr int32_t KEY_NOTIFY_OPEN_DATA_SESSION_RESULT = 40003;
constexpr int32_t KEY_INIT_REGISTER_SESSION = 40004;
constexpr int32_t KEY_UNINIT_REGISTER_SESSION = 40005;

// What postMsg answers in ret besides 0 and the JSON lookup codes.
constexpr int32_t RET_REGISTER_SESSION_FAILED = -3;
constexpr int32_t RET_UNREGISTER_SESSION_FAILED = -7;
constexpr int32_t RET_INVALID_KEY_CODE = -8;
constexpr int32_t RET_INVALID_MESSAGE = -9;

// Stream buffers: InfoData.dataType.
constexpr int32_t DATA_TYPE_WRITE = 2;
constexpr int32_t DATA_TYPE_READ = 0;

}  // namespace VIR_AUDIO_REMOTE
