// Values a proxy asks the remote side for once and then keeps.
#pragma once

#include <mutex>

#include <android/binder_auto_utils.h>

namespace aidl_support {

// `fetch(T*)` asks the remote side; only an OK answer is kept, so a failed call is retried.
template <typename T, typename Fetch>
::ndk::ScopedAStatus cachedOrFetch(std::mutex& mutex, T& cache, const T& unset, T* out,
                                   Fetch&& fetch) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (cache != unset) {
            *out = cache;
            return ::ndk::ScopedAStatus::ok();
        }
    }
    T value{};
    ::ndk::ScopedAStatus status = fetch(&value);
    if (status.isOk()) {
        std::lock_guard<std::mutex> guard(mutex);
        cache = value;
        *out = value;
    }
    return status;
}

}  // namespace aidl_support
