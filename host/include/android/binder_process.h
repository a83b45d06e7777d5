// The process's binder thread pool.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void ABinderProcess_startThreadPool(void);
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
bool ABinderProcess_isThreadPoolStarted(void);
// Serves on the calling thread until the host stops the pool.
void ABinderProcess_joinThreadPool(void);

#ifdef __cplusplus
}
#endif
