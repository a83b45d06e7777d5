// The client's own log tag, so that its lines read apart from the service's.
#pragma once

#include <android/log.h>

#define SAMPLE_CLIENT_TAG "SAMPLE_CLIENT"
#define CLIENT_LOGI(...) __android_log_print(ANDROID_LOG_INFO, SAMPLE_CLIENT_TAG, __VA_ARGS__)
#define CLIENT_LOGW(...) __android_log_print(ANDROID_LOG_WARN, SAMPLE_CLIENT_TAG, __VA_ARGS__)
#define CLIENT_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, SAMPLE_CLIENT_TAG, __VA_ARGS__)
