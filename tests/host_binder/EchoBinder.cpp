/*
 * Implements the stub and the client call of the echo binder. The probe given to AIBinder_new
 * comes back from onCreate as the binder's user data, so onTransact and onDestroy count straight
 * into the test's own object. echo() packs a number, transacts, and unpacks two int32 values in
 * the order onTransact wrote them.
 */
#include "EchoBinder.h"

#include <stdexcept>

#include <android/binder_parcel.h>

namespace host_binder_test {
namespace {

void* onCreate(void* args) {
    return args;
}

void onDestroy(void* userData) {
    // The probe belongs to the test, so the binder's end is counted and nothing is freed.
    static_cast<EchoProbe*>(userData)->destroyed++;
}

binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    // Counted before the switch, so calls that fail, throw or carry an unknown code count too.
    static_cast<EchoProbe*>(AIBinder_getUserData(binder))->calls++;
    switch (code) {
        case kEcho: {
            int32_t value = 0;
            binder_status_t status = AParcel_readInt32(in, &value);
            if (status == STATUS_OK)
                status = AParcel_writeInt32(out, value + 1);
            if (status == STATUS_OK)
                status = AParcel_writeInt32(out, binder_host::currentPeer());
            return status;
        }
        case kFailAfterWriting:
            AParcel_writeInt32(out, 1);
            return STATUS_BAD_VALUE;
        case kThrow:
            throw std::runtime_error("stub failure");
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

}  // namespace

const AIBinder_Class* echoClass() {
    static const AIBinder_Class* clazz =
        AIBinder_Class_define("host.binder.test.IEcho", onCreate, onDestroy, onTransact);
    return clazz;
}

ndk::SpAIBinder newEchoBinder(binder_host::PeerId peer, EchoProbe* probe) {
    // AIBinder_new takes no peer, so the scope has to be alive around it.
    binder_host::PeerScope scope(peer);
    return ndk::SpAIBinder(AIBinder_new(echoClass(), probe));
}

binder_status_t echo(const ndk::SpAIBinder& binder, int32_t value, EchoAnswer* answer) {
    ndk::ScopedAParcel in;
    binder_status_t status = AIBinder_prepareTransaction(binder.get(), in.getR());
    if (status == STATUS_OK)
        status = AParcel_writeInt32(in.get(), value);
    if (status != STATUS_OK)
        return status;
    ndk::ScopedAParcel out;
    status = AIBinder_transact(binder.get(), kEcho, in.getR(), out.getR(), 0);
    if (status == STATUS_OK)
        status = AParcel_readInt32(out.get(), &answer->value);
    // If this read fails, answer->value is already set; only STATUS_OK vouches for both fields.
    if (status == STATUS_OK)
        status = AParcel_readInt32(out.get(), &answer->servedBy);
    return status;
}

}  // namespace host_binder_test
