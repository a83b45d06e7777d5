// The device logs under its own tag, apart from the library's lines.
#pragma once

#include <android/log.h>

#include <simdevice/sim_device.h>

#define SIM_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, SIM_DEVICE_LOG_TAG, __VA_ARGS__)
#define SIM_LOGI(...) __android_log_print(ANDROID_LOG_INFO, SIM_DEVICE_LOG_TAG, __VA_ARGS__)
#define SIM_LOGW(...) __android_log_print(ANDROID_LOG_WARN, SIM_DEVICE_LOG_TAG, __VA_ARGS__)
#define SIM_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, SIM_DEVICE_LOG_TAG, __VA_ARGS__)
