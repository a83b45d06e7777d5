// The stability mark generated VINTF-stable stubs put on their binders.
#include <android/binder_stability.h>

#include <cstdio>
#include <cstdlib>

#include "Binder.h"

extern "C" {

void AIBinder_markVintfStability(AIBinder* binder) {
    // The platform treats a null here as a broken stub and stops the process.
    if (binder == nullptr) {
        std::fputs("AIBinder_markVintfStability: null binder\n", stderr);
        std::abort();
    }
    binder->vintfStable.store(true, std::memory_order_release);
}

}  // extern "C"
