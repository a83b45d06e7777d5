// Process-wide state that outlives every static destructor: the library and the host programs
// release binders from their own static destructors, in any order relative to ours.
#pragma once

namespace binder_impl {

template <typename T>
T& immortal() {
    static T* const instance = new T;
    return *instance;
}

}  // namespace binder_impl
