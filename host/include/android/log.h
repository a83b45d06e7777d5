// The platform logger.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL,
    ANDROID_LOG_SILENT,
} android_LogPriority;

// One line "MM-DD HH:MM:SS.mmm  PID  TID P TAG: message" on stderr, written with one write.
// Messages longer than about 4 KiB are cut. A null tag or format counts as empty. Returns the
// bytes written, 0 when the print filter drops the line, or -errno when stderr fails.
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((__format__(printf, 3, 4)));
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
    __attribute__((__format__(printf, 3, 0)));
int __android_log_write(int prio, const char* tag, const char* text);

// Nonzero when a line of this priority and tag would be printed or recorded, so a caller can
// skip building the arguments of a line that goes nowhere. The host's filter always has a
// default of its own, so default_prio is not consulted.
int __android_log_is_loggable(int prio, const char* tag, int default_prio);

#ifdef __cplusplus
}
#endif
