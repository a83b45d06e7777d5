/*
 * Implements a stub whose calls a test can stop and release, and the client calls that reach it.
 * onTransact brackets serve() with enter() and leave(), which lets the probe's destructor wait for
 * calls still inside. The probe's state sits under one mutex, and one condition variable serves
 * every waiter, so each wait checks its own predicate.
 */
#include "GateBinder.h"

#include <unistd.h>

#include <functional>

#include <android/binder_parcel.h>

namespace host_binder_test {
namespace {

// Bounds each wait on the probe: a call whose gate is not opened answers after five seconds
// instead of hanging the test.
constexpr auto kBound = std::chrono::seconds(5);

void* onCreate(void* args) {
    return args;
}

void onDestroy(void*) {}

binder_status_t serve(GateProbe* probe, AIBinder* binder, transaction_code_t code,
                      const AParcel* in, AParcel* out) {
    switch (code) {
        case kHold:
            probe->hold();
            return AParcel_writeInt32(out, 1);
        case kBounce: {
            // Recorded before the parcel is read, so a call with unreadable arguments shows up as
            // well.
            probe->record({std::this_thread::get_id(), AIBinder_getCallingUid(),
                           AIBinder_getCallingPid(), binder_host::currentPeer()});
            AIBinder* back = nullptr;
            int32_t hops = 0;
            binder_status_t status = AParcel_readStrongBinder(in, &back);
            if (status == STATUS_OK)
                status = AParcel_readInt32(in, &hops);
            // Takes over the reference the read handed out, so it is released on each path,
            // including a failed read of the hops.
            ndk::SpAIBinder target(back);
            probe->keep(target);
            if (status == STATUS_OK && hops > 0) {
                // SpAIBinder adopts a reference without adding one, so the temporary needs its own
                // to release. With gate binders A and B, bounce(A, B, 2) runs A with 2 hops, B
                // with 1 and A with 0: three records.
                AIBinder_incStrong(binder);
                status = bounce(target, ndk::SpAIBinder(binder), hops - 1);
            }
            return status;
        }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    auto* probe = static_cast<GateProbe*>(AIBinder_getUserData(binder));
    probe->enter();
    const binder_status_t status = serve(probe, binder, code, in, out);
    // Must be the last use of the probe here: once mInside is back at zero, its destructor can
    // finish.
    probe->leave();
    return status;
}

const AIBinder_Class* gateClass() {
    static const AIBinder_Class* clazz =
        AIBinder_Class_define("host_binder_test.Gate", onCreate, onDestroy, onTransact);
    return clazz;
}

binder_status_t call(const ndk::SpAIBinder& binder, transaction_code_t code,
                     const std::function<binder_status_t(AParcel*)>& write) {
    ndk::ScopedAParcel in;
    binder_status_t status = AIBinder_prepareTransaction(binder.get(), in.getR());
    if (status == STATUS_OK)
        status = write(in.get());
    if (status != STATUS_OK)
        return status;
    ndk::ScopedAParcel out;
    return AIBinder_transact(binder.get(), code, in.getR(), out.getR(), 0);
}

}  // namespace

GateProbe::~GateProbe() {
    std::unique_lock<std::mutex> lock(mMutex);
    mOpen = true;
    mChanged.notify_all();
    // Waiting releases the mutex, which the calls on their way out need for leave().
    mChanged.wait_for(lock, kBound, [&] { return mInside == 0; });
}

void GateProbe::enter() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mInside;
}

void GateProbe::leave() {
    std::lock_guard<std::mutex> lock(mMutex);
    --mInside;
    mChanged.notify_all();
}

bool GateProbe::waitHeld(int count) {
    std::unique_lock<std::mutex> lock(mMutex);
    // mHeld is not lowered when a call goes on, so this counts arrivals at the gate, including
    // calls already let through.
    return mChanged.wait_for(lock, kBound, [&] { return mHeld >= count; });
}

int GateProbe::held() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mHeld;
}

void GateProbe::open() {
    std::lock_guard<std::mutex> lock(mMutex);
    // The gate does not close again; a kHold call that comes later passes without waiting.
    mOpen = true;
    mChanged.notify_all();
}

std::vector<Served> GateProbe::served() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mServed;
}

void GateProbe::hold() {
    std::unique_lock<std::mutex> lock(mMutex);
    ++mHeld;
    mChanged.notify_all();
    mChanged.wait_for(lock, kBound, [&] { return mOpen; });
}

ndk::SpAIBinder GateProbe::brought() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBrought;
}

void GateProbe::keep(ndk::SpAIBinder binder) {
    std::lock_guard<std::mutex> lock(mMutex);
    mBrought = std::move(binder);
}

void GateProbe::record(Served served) {
    std::lock_guard<std::mutex> lock(mMutex);
    mServed.push_back(served);
}

ndk::SpAIBinder newGateBinder(binder_host::PeerId peer, GateProbe* probe) {
    binder_host::PeerScope scope(peer);
    return ndk::SpAIBinder(AIBinder_new(gateClass(), probe));
}

binder_status_t hold(const ndk::SpAIBinder& binder, size_t bytes) {
    return call(binder, kHold, [&](AParcel* in) {
        // The array's own length takes four bytes, so bytes = 100 gives 96 elements. From 1 to 4
        // the array is empty and only its length is sent; 0 writes nothing at all.
        std::vector<int8_t> payload(bytes > 4 ? bytes - 4 : 0);
        return bytes == 0 ? STATUS_OK
                          : AParcel_writeByteArray(in, payload.data(),
                                                   static_cast<int32_t>(payload.size()));
    });
}

binder_status_t bounce(const ndk::SpAIBinder& binder, const ndk::SpAIBinder& back, int32_t hops) {
    return call(binder, kBounce, [&](AParcel* in) {
        binder_status_t status = AParcel_writeStrongBinder(in, back.get());
        return status == STATUS_OK ? AParcel_writeInt32(in, hops) : status;
    });
}

}  // namespace host_binder_test
