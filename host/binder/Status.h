// The status record behind AStatus.
#pragma once

#include <string>

#include <android/binder_status.h>

struct AStatus {
    binder_exception_t exception = EX_NONE;
    // Meaningful for EX_TRANSACTION_FAILED only.
    binder_status_t status = STATUS_OK;
    // Meaningful for EX_SERVICE_SPECIFIC only.
    int32_t serviceSpecific = 0;
    std::string message;
};

namespace binder_impl {

// A short text for a status code, for messages and descriptions.
const char* statusText(binder_status_t status);

}  // namespace binder_impl
