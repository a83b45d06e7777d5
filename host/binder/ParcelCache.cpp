#include "ParcelCache.h"

#include <pthread.h>

#include <cstddef>
#include <new>
#include <vector>

#include "Parcel.h"

#if defined(__SANITIZE_ADDRESS__)
#define AR_PARCEL_CACHE_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AR_PARCEL_CACHE_POISON 1
#endif
#endif

#ifdef AR_PARCEL_CACHE_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace binder_impl {
namespace {

constexpr size_t kCachedParcels = 4;
// Every cached parcel keeps a buffer this small.
constexpr size_t kSmallCapacity = 64 * 1024;
// Two per thread (a call's request and reply) may keep a larger one, up to what the largest
// call needs (1 MiB, and growth doubles). Freeing a large buffer on every call would give the
// memory back to the system and fault it in again on the next, or not, depending on what the
// process had freed before: the cost of a call would depend on its history.
constexpr size_t kLargeCapacity = 2 * 1024 * 1024;
constexpr size_t kLargeParcels = 2;
constexpr size_t kMaxCachedObjects = 16;

// Trivially destructible, so that it stays usable while the thread exits: the key's destructor
// empties it and closes it, and from then on parcels bypass it.
struct ThreadCache {
    struct Slot {
        AParcel* parcel;
        // The leak checker skips poisoned memory, so the storage of a poisoned parcel is kept
        // reachable from here as well.
        const void* bytes;
        const void* objects;
    };
    Slot slots[kCachedParcels];
    size_t count;
    // Slots holding a buffer above kSmallCapacity.
    size_t large;
    bool registered;
    bool closed;
};

thread_local ThreadCache tCache{};

// A cached parcel is freed memory to whoever still holds it, and sanitizers should say so.
void setPoisoned(AParcel* parcel, bool poisoned) {
#ifdef AR_PARCEL_CACHE_POISON
    if (poisoned) {
        ASAN_POISON_MEMORY_REGION(parcel->data.data(), parcel->data.capacity());
        ASAN_POISON_MEMORY_REGION(parcel, sizeof *parcel);
    } else {
        ASAN_UNPOISON_MEMORY_REGION(parcel, sizeof *parcel);
        ASAN_UNPOISON_MEMORY_REGION(parcel->data.data(), parcel->data.capacity());
    }
#else
    (void)parcel;
    (void)poisoned;
#endif
}

// Runs at thread exit. The parcels hold no objects any more, so this only frees memory.
void drain(void* cache) {
    auto* c = static_cast<ThreadCache*>(cache);
    c->closed = true;
    while (c->count > 0) {
        AParcel* parcel = c->slots[--c->count].parcel;
        setPoisoned(parcel, false);
        delete parcel;
    }
}

struct CacheKey {
    pthread_key_t key;
    bool valid;
};

// Never deleted: threads may exit at any time until the process ends.
const CacheKey& cacheKey() {
    static const CacheKey key = [] {
        CacheKey k{};
        k.valid = pthread_key_create(&k.key, drain) == 0;
        return k;
    }();
    return key;
}

// The main thread never runs key destructors; what it caches stays reachable from its own
// thread storage until the process ends.
bool registerForExit(ThreadCache& cache) {
    if (!cache.registered) {
        const CacheKey& key = cacheKey();
        if (!key.valid || pthread_setspecific(key.key, &cache) != 0)
            return false;
        cache.registered = true;
    }
    return true;
}

}  // namespace

AParcel* newParcel() {
    ThreadCache& cache = tCache;
    if (cache.count > 0) {
        AParcel* parcel = cache.slots[--cache.count].parcel;
        setPoisoned(parcel, false);
        if (parcel->data.capacity() > kSmallCapacity)
            --cache.large;
        return parcel;
    }
    return new (std::nothrow) AParcel;
}

void deleteParcel(AParcel* parcel) {
    if (parcel == nullptr)
        return;
    // Releasing the objects can run destructors that use parcels themselves; the cache is
    // looked at only afterwards.
    parcel->clear();
    ThreadCache& cache = tCache;
    if (cache.closed || cache.count == kCachedParcels || !registerForExit(cache)) {
        delete parcel;
        return;
    }
    const size_t capacity = parcel->data.capacity();
    if (capacity > kSmallCapacity) {
        if (cache.large == kLargeParcels || capacity > kLargeCapacity)
            parcel->data.releaseStorage();
        else
            ++cache.large;
    }
    if (parcel->objects.capacity() > kMaxCachedObjects)
        std::vector<AParcel::Object>().swap(parcel->objects);
    cache.slots[cache.count++] = {parcel, parcel->data.data(), parcel->objects.data()};
    setPoisoned(parcel, true);
}

}  // namespace binder_impl
