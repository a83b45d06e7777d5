// Transport statuses as callers read them.
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <gtest/gtest.h>

namespace host_binder_test {
namespace {

// Builds a status in each row of a table, then reads every field back through the getters in one
// shared loop. A row therefore spells out a whole status, including the fields its constructor was
// never given. A status with no AStatus behind it has a row too: it must read as a failed
// transaction with STATUS_UNEXPECTED_NULL.
TEST(Status, EachConstructorGivesItsFields) {
    struct Case {
        const char* name;
        ndk::ScopedAStatus status;
        bool ok;
        binder_exception_t exception;
        binder_status_t transportStatus;
        int32_t serviceSpecific;
        std::string message;
    };
    Case cases[] = {
        {"ok", ndk::ScopedAStatus::ok(), true, EX_NONE, STATUS_OK, 0, ""},
        {"status OK", ndk::ScopedAStatus::fromStatus(STATUS_OK), true, EX_NONE, STATUS_OK, 0, ""},
        {"dead object", ndk::ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT), false,
         EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT, 0, "dead object"},
        {"unmapped status", ndk::ScopedAStatus::fromStatus(-12345), false, EX_TRANSACTION_FAILED,
         -12345, 0, "unknown status"},
        {"exception", ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE), false,
         EX_ILLEGAL_STATE, STATUS_OK, 0, ""},
        {"exception with message",
         ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_SECURITY, "denied"), false,
         EX_SECURITY, STATUS_OK, 0, "denied"},
        {"transaction failed", ndk::ScopedAStatus::fromExceptionCode(EX_TRANSACTION_FAILED), false,
         EX_TRANSACTION_FAILED, STATUS_FAILED_TRANSACTION, 0, ""},
        {"no exception", ndk::ScopedAStatus::fromExceptionCode(EX_NONE), true, EX_NONE, STATUS_OK,
         0, ""},
        {"service specific", ndk::ScopedAStatus::fromServiceSpecificError(-7), false,
         EX_SERVICE_SPECIFIC, STATUS_OK, -7, ""},
        {"service specific with message",
         ndk::ScopedAStatus(AStatus_fromServiceSpecificErrorWithMessage(3, "busy")), false,
         EX_SERVICE_SPECIFIC, STATUS_OK, 3, "busy"},
        {"absent", ndk::ScopedAStatus(), false, EX_TRANSACTION_FAILED, STATUS_UNEXPECTED_NULL, 0,
         ""},
    };
    // Taken by reference because ScopedAStatus owns its AStatus and cannot be copied.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status.isOk(), c.ok);
        EXPECT_EQ(c.status.getExceptionCode(), c.exception);
        // STATUS_OK here does not mean success: EX_ILLEGAL_STATE gives STATUS_OK while isOk() is
        // false. EX_TRANSACTION_FAILED made without a status reads as STATUS_FAILED_TRANSACTION.
        EXPECT_EQ(c.status.getStatus(), c.transportStatus);
        EXPECT_EQ(c.status.getServiceSpecificError(), c.serviceSpecific);
        // An absent message is an empty string, not null. This must be an ASSERT, since building a
        // std::string from null is undefined.
        ASSERT_NE(c.status.getMessage(), nullptr);
        EXPECT_EQ(std::string(c.status.getMessage()), c.message);
        // Even an ok status has to describe itself.
        EXPECT_FALSE(c.status.getDescription().empty());
    }
}

}  // namespace
}  // namespace host_binder_test
