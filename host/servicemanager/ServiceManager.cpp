// The service manager: named binders, each held with a strong reference, answering this
// process and, once it listens, other processes.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <host/binder_host.h>

#include "Binder.h"
#include "Immortal.h"
#include "Lock.h"
#include "ProcessLink.h"
#include "Session.h"
#include "VintfManifest.h"

namespace {

// Both ends use this one descriptor: the root binder's class is defined with it, and the proxies
// for handle 0 are made with it.
constexpr const char* kManagerDescriptor = "binder_host.IServiceManager";
constexpr transaction_code_t kCheckService = FIRST_CALL_TRANSACTION;

// `mutex` guards the map and the forced result. `published` is notified at each publication, which
// is what wakes AServiceManager_waitForService early.
struct Registry {
    binder_impl::Mutex mutex;
    std::condition_variable published;
    std::map<std::string, ndk::SpAIBinder> services GUARDED_BY(mutex);
    // Any value but EX_NONE makes AServiceManager_addService return it instead of publishing.
    binder_exception_t addServiceResult GUARDED_BY(mutex) = EX_NONE;
};

Registry& registry() {
    return binder_impl::immortal<Registry>();
}

// The copy returned holds its own strong reference, so it stays usable after the lock is given up,
// even if the entry is replaced meanwhile. An unknown name gives null and adds no entry.
ndk::SpAIBinder lookUp(Registry& r, const char* instance) REQUIRES(r.mutex) {
    auto it = r.services.find(instance);
    return it != r.services.end() ? it->second : nullptr;
}

// Another process's service manager, for lookups this process cannot answer itself.
struct RemoteManager {
    binder_impl::Mutex mutex;
    std::shared_ptr<binder_impl::Session> session GUARDED_BY(mutex);
    // The socket it was reached through. Once another folder is named, or another server's
    // socket lies at the path, lookups go there: the folder says whom to ask.
    std::string path GUARDED_BY(mutex);
    // Device and inode identify the socket file itself, so a different file at an unchanged path
    // is noticed.
    dev_t device GUARDED_BY(mutex) = 0;
    ino_t inode GUARDED_BY(mutex) = 0;
};

// Sends one kCheckService call: the name goes in, a binder comes back. A failed step leaves
// `found` null, so callers cannot tell a failed call from a name nobody published.
ndk::SpAIBinder askRoot(const ndk::SpAIBinder& root, const char* instance) {
    ndk::SpAIBinder found;
    ndk::ScopedAParcel in;
    ndk::ScopedAParcel out;
    // The order matters: prepareTransaction creates the `in` parcel, writeString fills it, and
    // transact takes it over. The first failure skips the rest.
    if (root.get() != nullptr && AIBinder_prepareTransaction(root.get(), in.getR()) == STATUS_OK &&
        AParcel_writeString(in.get(), instance, static_cast<int32_t>(std::strlen(instance))) ==
            STATUS_OK &&
        AIBinder_transact(root.get(), kCheckService, in.getR(), out.getR(), 0) == STATUS_OK) {
        AIBinder* read = nullptr;
        // The read hands over one strong reference and `set` adopts it without adding another.
        if (AParcel_readStrongBinder(out.get(), &read) == STATUS_OK)
            found.set(read);
    }
    return found;
}

ndk::SpAIBinder checkRemote(const char* instance) {
    // Simulated peers look up in this process only, and so does a process nobody serves.
    if (binder_host::currentPeer() != binder_host::kSelfPeer)
        return nullptr;
    const std::string path = binder_impl::serviceManagerSocket();
    struct stat info {};
    // The file's identity is taken before connecting. If the socket is replaced in between, the
    // older numbers are stored, differ at the next lookup, and cause a new connection.
    if (::stat(path.c_str(), &info) != 0)
        return nullptr;
    // Declared outside the block so that askRoot runs after the lock is released; other lookups
    // need not wait for this one's round trip.
    ndk::SpAIBinder root;
    {
        RemoteManager& remote = binder_impl::immortal<RemoteManager>();
        binder_impl::LockGuard lock(remote.mutex);
        // One difference is enough to connect again. A failed attempt leaves the session null, so
        // the next lookup tries once more.
        if (remote.session == nullptr || remote.session->dead() || remote.path != path ||
            remote.device != info.st_dev || remote.inode != info.st_ino) {
            // One asked before stays for the binders it gave; it ends with its server.
            remote.session = binder_impl::connectTo(path);
            remote.path = path;
            remote.device = info.st_dev;
            remote.inode = info.st_ino;
        }
        if (remote.session == nullptr)
            return nullptr;
        root = remote.session->proxyFor(0, kManagerDescriptor);
    }
    return askRoot(root, instance);
}

// What other processes call as handle 0.
binder_status_t onManagerTransact(AIBinder*, transaction_code_t code, const AParcel* in,
                                  AParcel* out) {
    if (code != kCheckService)
        return STATUS_UNKNOWN_TRANSACTION;
    std::string instance;
    binder_status_t status = ndk::AParcel_readString(in, &instance);
    if (status != STATUS_OK)
        return status;
    ndk::SpAIBinder binder;
    {
        // Only this process's registry is consulted, never checkRemote, so a request from outside
        // is not passed on to a further manager.
        Registry& r = registry();
        binder_impl::LockGuard lock(r.mutex);
        binder = lookUp(r, instance.c_str());
    }
    // The reference taken under the lock keeps the binder alive while it is written. An unknown
    // name is answered with a null binder, not with an error status.
    return AParcel_writeStrongBinder(out, binder.get());
}

}  // namespace

extern "C" {

// Checks run in a fixed order: null arguments, the manifest, then the forced result. The first
// that fails decides the code returned.
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    if (binder == nullptr || instance == nullptr)
        return EX_ILLEGAL_ARGUMENT;
    // Released outside the lock: the last reference may run the object's destructor.
    ndk::SpAIBinder replaced;
    try {
        // Done before locking, since it may read and parse the whole manifest folder.
        if (!binder_impl::meetsVintfDeclaration(binder, instance))
            return EX_ILLEGAL_ARGUMENT;
        Registry& r = registry();
        binder_impl::LockGuard lock(r.mutex);
        if (r.addServiceResult != EX_NONE)
            return r.addServiceResult;
        ndk::SpAIBinder& slot = r.services[instance];
        // A new name's slot starts out null, so `replaced` has nothing to release; for a known
        // name it takes the former binder out.
        replaced = std::exchange(slot, binder_impl::newReference(binder));
        // Waiters for different names share this condition variable, so all are woken and each
        // looks up its own.
        r.published.notify_all();
    } catch (...) {
        return EX_TRANSACTION_FAILED;
    }
    return EX_NONE;
}

AIBinder* AServiceManager_checkService(const char* instance) {
    if (instance == nullptr)
        return nullptr;
    ndk::SpAIBinder binder;
    try {
        Registry& r = registry();
        binder_impl::LockGuard lock(r.mutex);
        binder = lookUp(r, instance);
    } catch (...) {
        return nullptr;
    }
    // The registry goes first and the socket is asked only when it has no entry. `release` gives
    // the caller one strong reference, which it must drop.
    return binder.get() != nullptr ? binder.release() : checkRemote(instance).release();
}

// Another process may publish at any time; its manager is asked again every few milliseconds.
AIBinder* AServiceManager_waitForService(const char* instance) {
    if (instance == nullptr)
        return nullptr;
    try {
        // There is no time limit: the loop ends only when the name is found or an exception is
        // caught.
        for (;;) {
            ndk::SpAIBinder binder;
            {
                Registry& r = registry();
                binder_impl::UniqueLock lock(r.mutex);
                // A local publication ends this wait early; otherwise it gives up after 20 ms with
                // `binder` null. The lock's scope closes before checkRemote, so publishing is not
                // held up by the remote call.
                lock.waitFor(r.published, std::chrono::milliseconds(20), [&]() REQUIRES(r.mutex) {
                    binder = lookUp(r, instance);
                    return binder.get() != nullptr;
                });
            }
            if (binder.get() == nullptr)
                binder = checkRemote(instance);
            if (binder.get() != nullptr)
                return binder.release();
        }
    } catch (...) {
        return nullptr;
    }
}

// Answers from the manifest alone: a declared instance need not be published, and a published one
// need not be declared.
bool AServiceManager_isDeclared(const char* instance) {
    if (instance == nullptr)
        return false;
    try {
        return binder_impl::vintfDeclares(instance);
    } catch (...) {
        return false;
    }
}

}  // extern "C"

namespace binder_host {

void setAddServiceResult(binder_exception_t result) {
    Registry& r = registry();
    binder_impl::LockGuard lock(r.mutex);
    r.addServiceResult = result;
}

bool serveOtherProcesses() {
    // Static, so the class is defined once and later calls reuse it.
    static AIBinder_Class* const clazz =
        AIBinder_Class_define(kManagerDescriptor, nullptr, nullptr, onManagerTransact);
    if (clazz == nullptr)
        return false;
    PeerScope scope(kSelfPeer);
    ndk::SpAIBinder root(AIBinder_new(clazz, nullptr));
    return root.get() != nullptr && binder_impl::listen(root.get());
}

std::string socketDirectory() {
    return binder_impl::socketDirectory();
}

AIBinder* checkServiceThroughSocket(const char* instance) {
    if (instance == nullptr)
        return nullptr;
    // Goes past the registry and the session checkRemote keeps, so even a name published in this
    // process is looked up through the socket.
    std::shared_ptr<binder_impl::Session> session =
        binder_impl::connectTo(binder_impl::serviceManagerSocket());
    if (session == nullptr)
        return nullptr;
    PeerScope scope(kSelfPeer);
    return askRoot(session->proxyFor(0, kManagerDescriptor), instance).release();
}

// Empties the registry and lifts a forced result. The session checkRemote keeps is left alone.
void resetServiceManager() {
    // Released outside the lock: the last references may run destructors.
    std::map<std::string, ndk::SpAIBinder> released;
    {
        Registry& r = registry();
        binder_impl::LockGuard lock(r.mutex);
        released.swap(r.services);
        r.addServiceResult = EX_NONE;
    }
}

}  // namespace binder_host
