// Binder objects: classes, reference counts, weak references and transactions.
#include "Binder.h"

#include <unistd.h>

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include "DeathNotification.h"
#include "Guarded.h"
#include "Immortal.h"
#include "Lock.h"
#include "Parcel.h"
#include "Peers.h"
#include "Session.h"

using binder_impl::LockGuard;
using binder_impl::Mutex;
using binder_impl::UniqueLock;

namespace {

// Classes live for the life of the process; keeping them listed keeps them reachable.
struct ClassList {
    // AIBinder_Class_define may run on several threads at once, so the list is appended to only
    // under this lock.
    Mutex mutex;
    // Nothing here removes or frees an entry, so the raw class pointers that binders hold, and the
    // descriptor text handed out from a class, stay valid.
    std::vector<AIBinder_Class*> classes GUARDED_BY(mutex);
};

// Frees the record, not the user's object. The strong references together stand for one weak
// count, which AIBinder_decStrong gives back after the last of them goes, so the record outlives
// both kinds of holder.
void decWeak(AIBinder* binder) {
    // fetch_sub returns the earlier value, so 1 means this was the last count. Acquire-release
    // ordering makes the other holders' writes visible before the delete.
    if (binder->weak.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete binder;
}

// A call from `caller` to a binder another peer of this process made, held here directly: the
// binder is lent to the owner's side of their session for the length of the call.
binder_status_t transactAcross(AIBinder* binder, binder_host::PeerId caller,
                               transaction_code_t code, ndk::ScopedAParcel request,
                               ndk::ScopedAParcel* out, binder_flags_t flags) {
    std::shared_ptr<binder_impl::Session> session =
        binder_impl::sessionBetween(caller, binder->peer);
    std::shared_ptr<binder_impl::Session> owner = session != nullptr ? session->partner() : nullptr;
    // Handle 0 stands for failure: a missing session, a missing partner and an export that yields
    // 0 all end as STATUS_DEAD_OBJECT below.
    const uint32_t handle = owner != nullptr ? owner->exportBinder(binder) : 0;
    if (handle == 0)
        return STATUS_DEAD_OBJECT;
    // The receiver gives the lent reference back once it has the binder.
    return session->call(handle, code, std::move(request), out, flags | binder_impl::kLentTarget);
}

// A call on a binder of the calling peer itself runs right here, as on the platform.
binder_status_t transactHere(AIBinder* binder, transaction_code_t code, ndk::ScopedAParcel request,
                             ndk::ScopedAParcel* out, binder_flags_t flags) {
    if (binder->clazz->onTransact == nullptr)
        return STATUS_DEAD_OBJECT;
    ndk::ScopedAParcel reply(AParcel_create());
    if (reply.get() == nullptr)
        return STATUS_NO_MEMORY;
    binder_status_t status = binder_impl::guarded([&]() -> binder_status_t {
        return binder->clazz->onTransact(binder, code, request.get(), reply.get());
    });
    // The stub's partial reply is dropped here and *out stays empty, so a failed call never hands
    // back a parcel.
    if (status != STATUS_OK)
        return status;
    if ((flags & FLAG_ONEWAY) != 0) {
        // A one-way caller gets no answer, not even what the stub wrote.
        reply.get()->clear();
    }
    // The stub's writes moved the position forward; the caller has to read from the start.
    reply.get()->position = 0;
    *out = std::move(reply);
    return STATUS_OK;
}

}  // namespace

namespace binder_impl {

// Adds a strong reference only while one still exists. A plain increment could take the count from
// 0 back to 1 after onDestroy has run. With a count of 2 the exchange stores 3 and returns true;
// with 0 the loop is never entered.
bool tryIncStrong(AIBinder* binder) {
    int32_t count = binder->strong.load(std::memory_order_relaxed);
    while (count > 0) {
        // A failed exchange reloads count with the current value, so the loop condition checks
        // again for zero before the next try.
        if (binder->strong.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

}  // namespace binder_impl

using binder_impl::tryIncStrong;

binder_host::PeerId binder_host::peerOf(const AIBinder* binder) {
    return binder != nullptr ? binder->peer : -1;
}

extern "C" {

AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
    if (interfaceDescriptor == nullptr)
        return nullptr;
    // Allocation can throw, and an exception must not cross the C interface, so the caller gets
    // null instead.
    try {
        auto* clazz = new AIBinder_Class;
        clazz->descriptor = interfaceDescriptor;
        clazz->onCreate = onCreate;
        clazz->onDestroy = onDestroy;
        clazz->onTransact = onTransact;
        ClassList& list = binder_impl::immortal<ClassList>();
        LockGuard lock(list.mutex);
        list.classes.push_back(clazz);
        return clazz;
    } catch (...) {
        return nullptr;
    }
}

const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
    return clazz != nullptr ? clazz->descriptor.c_str() : nullptr;
}

AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
    if (clazz == nullptr)
        return nullptr;
    auto* binder = new (std::nothrow) AIBinder;
    if (binder == nullptr)
        return nullptr;
    binder->clazz = clazz;
    // The peer current at creation owns the binder for good; AIBinder_isRemote and the routing in
    // AIBinder_transact compare against it.
    binder->peer = binder_host::currentPeer();
    // Without an onCreate, args itself becomes the user data.
    binder->userData = clazz->onCreate != nullptr ? clazz->onCreate(args) : args;
    return binder;
}

// The answer depends on who asks: the same binder is local while its owner is the current peer and
// remote while another peer is, even within one process.
bool AIBinder_isRemote(const AIBinder* binder) {
    return binder != nullptr && binder->peer != binder_host::currentPeer();
}

bool AIBinder_isAlive(const AIBinder* binder) {
    if (binder == nullptr || !binder_host::isPeerAlive(binder->peer))
        return false;
    // A proxy needs its session as well as its peer: either one being dead makes the binder dead.
    return !binder->isProxy() || !binder->session->dead();
}

// Sends no transaction; the answer comes from the liveness this process already tracks.
binder_status_t AIBinder_ping(AIBinder* binder) {
    if (binder == nullptr)
        return STATUS_UNEXPECTED_NULL;
    return AIBinder_isAlive(binder) ? STATUS_OK : STATUS_DEAD_OBJECT;
}

// The caller must already hold a strong reference, which is why relaxed ordering is enough. From a
// weak reference, use AIBinder_Weak_promote.
void AIBinder_incStrong(AIBinder* binder) {
    if (binder != nullptr)
        binder->strong.fetch_add(1, std::memory_order_relaxed);
}

void AIBinder_decStrong(AIBinder* binder) {
    if (binder == nullptr)
        return;
    if (binder->strong.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Death links go first, while the user data and the session are still in place.
    binder_impl::dropDeathLinks(binder);
    if (binder->isProxy()) {
        binder->session->proxyReleased(binder);
        // The session may go with the last proxy; not while this record still names it.
        std::shared_ptr<binder_impl::Session> session = std::move(binder->session);
        decWeak(binder);
        return;
    }
    // No host lock is held here: the object's destructor may release other binders.
    if (binder->clazz->onDestroy != nullptr)
        binder->clazz->onDestroy(binder->userData);
    // The user's object is gone, but weak holders can still read the zero strong count in the
    // record, so only the weak count decides when it is freed.
    decWeak(binder);
}

int32_t AIBinder_debugGetRefCount(AIBinder* binder) {
    return binder != nullptr ? binder->strong.load(std::memory_order_relaxed) : -1;
}

// A proxy learns its interface from the binder object that brought it; the first class that
// matches it is the proxy's.
bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
    if (binder == nullptr || clazz == nullptr)
        return false;
    // Two class objects defined with the same descriptor match here, so a true result does not
    // prove that the binder came from this very class; interfaceFromBinder compares
    // AIBinder_getClass too before it casts.
    if (!binder->isProxy())
        return binder->clazz == clazz || binder->clazz->descriptor == clazz->descriptor;
    if (binder->remoteDescriptor != clazz->descriptor)
        return false;
    const AIBinder_Class* expected = nullptr;
    // Only a null entry is replaced. If classes A and then B share the descriptor, both calls
    // return true and AIBinder_getClass keeps returning A.
    binder->associated.compare_exchange_strong(expected, clazz);
    return true;
}

const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
    if (binder == nullptr)
        return nullptr;
    // For a proxy this is null until AIBinder_associateClass has succeeded once.
    return binder->isProxy() ? binder->associated.load() : binder->clazz;
}

void* AIBinder_getUserData(AIBinder* binder) {
    return binder != nullptr ? binder->userData : nullptr;
}

uid_t AIBinder_getCallingUid(void) {
    const binder_impl::PeerCredentials* caller = binder_impl::currentCaller();
    // With no current caller, the process's own uid is the answer.
    return caller != nullptr ? caller->uid : ::getuid();
}

pid_t AIBinder_getCallingPid(void) {
    const binder_impl::PeerCredentials* caller = binder_impl::currentCaller();
    return caller != nullptr ? caller->pid : ::getpid();
}

binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
    if (binder == nullptr || in == nullptr)
        return STATUS_UNEXPECTED_NULL;
    *in = AParcel_create();
    // The new parcel belongs to the caller until AIBinder_transact takes it.
    return *in != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
}

binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags) {
    // The request is ours whatever happens.
    ndk::ScopedAParcel request(in != nullptr ? std::exchange(*in, nullptr) : nullptr);
    // Cleared before any check, so an early return leaves null rather than a stale pointer that
    // the caller might delete.
    if (out != nullptr)
        *out = nullptr;
    if (binder == nullptr || request.get() == nullptr || out == nullptr)
        return STATUS_UNEXPECTED_NULL;
    const binder_host::PeerId caller = binder_host::currentPeer();
    // A dead process makes no calls.
    if (!binder_host::isPeerAlive(caller) || !binder_host::isPeerAlive(binder->peer))
        return STATUS_DEAD_OBJECT;
    // Writing the arguments left the position at the end; the receiver reads from the start.
    request.get()->position = 0;
    ndk::ScopedAParcel reply;
    binder_status_t status = STATUS_OK;
    // Proxies are sorted out first, so the other two routes see only binders held directly:
    // another peer's goes through a session, the caller's own runs in place.
    if (binder->isProxy())
        status = binder->session->call(binder->handle, code, std::move(request), &reply, flags);
    else if (binder->peer != caller)
        status = transactAcross(binder, caller, code, std::move(request), &reply, flags);
    else
        status = transactHere(binder, code, std::move(request), &reply, flags);
    *out = reply.release();
    return status;
}

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) {
    if (binder == nullptr)
        return nullptr;
    auto* weak = new (std::nothrow) AIBinder_Weak;
    if (weak == nullptr)
        return nullptr;
    // Counted only after the allocation succeeded, so a failure leaves nothing to undo.
    binder->weak.fetch_add(1, std::memory_order_relaxed);
    weak->binder = binder;
    return weak;
}

void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) {
    if (weakBinder == nullptr)
        return;
    decWeak(weakBinder->binder);
    delete weakBinder;
}

// On success the caller owns a new strong reference and must release it with AIBinder_decStrong.
// The weak count keeps the record readable even after the object is destroyed, when this returns
// null.
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
    if (weakBinder == nullptr || !tryIncStrong(weakBinder->binder))
        return nullptr;
    return weakBinder->binder;
}

}  // extern "C"
