// Keeps C++ exceptions from leaving the C entry points.
#pragma once

#include <new>

#include <android/binder_status.h>

namespace binder_impl {

template <typename Body>
binder_status_t guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    } catch (...) {
        return STATUS_UNKNOWN_ERROR;
    }
}

}  // namespace binder_impl
