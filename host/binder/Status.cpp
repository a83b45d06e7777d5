/*
 * Builds, reads and frees the status records that calls return. An OK result normally hands out
 * one shared record, while failures are allocated one by one through newStatus, which yields null
 * when memory runs out. The readers look at the exception first and report the other two codes
 * only under the exception they belong to. They all accept null and never report it as OK, so a
 * failed allocation still reaches the caller as a failure.
 */
#include "Status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace binder_impl {
namespace {

struct StatusName {
    binder_status_t status;
    const char* text;
};

// Searched from the top by statusText. The texts are string literals, so a returned pointer stays
// valid for the whole run and is never freed.
constexpr StatusName kStatusNames[] = {
    {STATUS_OK, "ok"},
    {STATUS_UNKNOWN_ERROR, "unknown error"},
    {STATUS_NO_MEMORY, "out of memory"},
    {STATUS_INVALID_OPERATION, "invalid operation"},
    {STATUS_BAD_VALUE, "bad value"},
    {STATUS_BAD_TYPE, "bad type"},
    {STATUS_NAME_NOT_FOUND, "name not found"},
    {STATUS_PERMISSION_DENIED, "permission denied"},
    {STATUS_NO_INIT, "not initialized"},
    {STATUS_ALREADY_EXISTS, "already exists"},
    {STATUS_DEAD_OBJECT, "dead object"},
    {STATUS_FAILED_TRANSACTION, "failed transaction"},
    {STATUS_BAD_INDEX, "bad index"},
    {STATUS_NOT_ENOUGH_DATA, "not enough data"},
    {STATUS_WOULD_BLOCK, "would block"},
    {STATUS_TIMED_OUT, "timed out"},
    {STATUS_UNKNOWN_TRANSACTION, "unknown transaction"},
    {STATUS_FDS_NOT_ALLOWED, "file descriptors not allowed"},
    {STATUS_UNEXPECTED_NULL, "unexpected null"},
};

// Copies `message` into the record, so the caller keeps its own buffer. A null message leaves the
// record's text empty.
AStatus* newStatus(binder_exception_t exception, binder_status_t status, int32_t serviceSpecific,
                   const char* message) noexcept {
    try {
        auto* s = new AStatus;
        s->exception = exception;
        s->status = status;
        s->serviceSpecific = serviceSpecific;
        if (message != nullptr)
            s->message = message;
        return s;
    } catch (...) {
        // A missing status counts as not OK everywhere, so running out of memory stays safe.
        return nullptr;
    }
}

// Every OK status is this one record: OK is by far the most common result, and handing out a
// shared, never-destroyed record spares an allocation on both sides of every call. Nothing
// writes to a status after it is made, so sharing it is safe across threads.
AStatus* okStatus() noexcept {
    // Initialized once, even with threads racing here. If that one allocation fails, the pointer
    // stays null for good and AStatus_newOk allocates a record per call instead.
    static AStatus* const instance = new (std::nothrow) AStatus;
    return instance;
}

}  // namespace

const char* statusText(binder_status_t status) {
    for (const StatusName& name : kStatusNames) {
        if (name.status == status)
            return name.text;
    }
    return "unknown status";
}

}  // namespace binder_impl

using binder_impl::newStatus;
using binder_impl::okStatus;

extern "C" {

AStatus* AStatus_newOk(void) {
    AStatus* shared = okStatus();
    return shared != nullptr ? shared : newStatus(EX_NONE, STATUS_OK, 0, nullptr);
}

AStatus* AStatus_fromExceptionCode(binder_exception_t exception) {
    return AStatus_fromExceptionCodeWithMessage(exception, nullptr);
}

// With EX_NONE the message is dropped, since the shared OK record cannot carry one.
AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message) {
    if (exception == EX_NONE)
        return AStatus_newOk();
    // AStatus_getStatus reads this field for EX_TRANSACTION_FAILED, so a bare transaction failure
    // needs a code other than STATUS_OK here.
    const binder_status_t status =
        exception == EX_TRANSACTION_FAILED ? STATUS_FAILED_TRANSACTION : STATUS_OK;
    return newStatus(exception, status, 0, message);
}

AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
    return AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, nullptr);
}

// A code of 0 is still an error: the exception decides, so AStatus_isOk returns false for it.
AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message) {
    return newStatus(EX_SERVICE_SPECIFIC, STATUS_OK, serviceSpecific, message);
}

// The code's text becomes the message: STATUS_DEAD_OBJECT gives a record whose message is "dead
// object".
AStatus* AStatus_fromStatus(binder_status_t status) {
    if (status == STATUS_OK)
        return AStatus_newOk();
    return newStatus(EX_TRANSACTION_FAILED, status, 0, binder_impl::statusText(status));
}

bool AStatus_isOk(const AStatus* status) {
    return status != nullptr && status->exception == EX_NONE;
}

// An absent status reads as a failed transaction, so callers that skip the null check still
// see a failure.
binder_exception_t AStatus_getExceptionCode(const AStatus* status) {
    return status != nullptr ? status->exception : EX_TRANSACTION_FAILED;
}

// A result of 0 can also be a real service-specific code, so check the exception to tell them
// apart.
int32_t AStatus_getServiceSpecificError(const AStatus* status) {
    return status != nullptr && status->exception == EX_SERVICE_SPECIFIC ? status->serviceSpecific
                                                                         : 0;
}

// STATUS_OK here does not mean success: a record with another exception, such as a
// service-specific error, returns it too.
binder_status_t AStatus_getStatus(const AStatus* status) {
    if (status == nullptr)
        return STATUS_UNEXPECTED_NULL;
    return status->exception == EX_TRANSACTION_FAILED ? status->status : STATUS_OK;
}

// The pointer belongs to the record and is good only until AStatus_delete.
const char* AStatus_getMessage(const AStatus* status) {
    return status != nullptr ? status->message.c_str() : "";
}

// Returns a heap copy for AStatus_deleteDescription to free, because the buffer is local. Longer
// text is cut to 511 characters. Error 7 with message "busy" reads "service-specific error 7:
// busy".
const char* AStatus_getDescription(const AStatus* status) {
    char text[512];
    if (status == nullptr) {
        std::snprintf(text, sizeof text, "no status");
    } else if (status->exception == EX_NONE) {
        std::snprintf(text, sizeof text, "ok");
    } else if (status->exception == EX_TRANSACTION_FAILED) {
        std::snprintf(text, sizeof text, "transaction failed (status %d): %s", status->status,
                      status->message.c_str());
    } else if (status->exception == EX_SERVICE_SPECIFIC) {
        std::snprintf(text, sizeof text, "service-specific error %d: %s", status->serviceSpecific,
                      status->message.c_str());
    } else {
        std::snprintf(text, sizeof text, "exception %d: %s", status->exception,
                      status->message.c_str());
    }
    return strdup(text);
}

void AStatus_deleteDescription(const char* description) {
    std::free(const_cast<char*>(description));
}

// The shared OK record must survive, as other holders still point to it. Null is accepted, since
// deleting null does nothing.
void AStatus_delete(AStatus* status) {
    if (status != okStatus())
        delete status;
}

}  // extern "C"
