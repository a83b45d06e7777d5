// The points where a test scheduler may let another thread run: taking one of the library's
// locks, waiting on a condition, a call to the client, a death notice; and the clock
// connectLock's hand-off reads. In the device build they are empty inline functions and cost
// nothing. The interleaving explorer compiles the library a second time with AR_SWITCH_POINTS
// and supplies them, so that it alone decides which thread runs at each point.
#pragma once

#include <cstdint>

namespace VIR_AUDIO_REMOTE {
namespace switch_point {

#if defined(AR_SWITCH_POINTS)

void BeforeLock(const void* lock);
void AfterUnlock(const void* lock);
// Waits on `condition` in place of the real wait: gives `lock` back through unlock(context),
// and has it again through relock(context) before it returns true. False: wait for real.
bool WaitInstead(const void* condition, const void* lock, void (*unlock)(void*),
                 void (*relock)(void*), void* context);
void Notified(const void* condition);
void BeforeClientCall(const char* upcall);
void AfterClientCall();
void DeathNoticeBegins();
void DeathNoticeEnds();
int64_t MonotonicNs(int64_t real);

#else

inline void BeforeLock(const void*) {}
inline void AfterUnlock(const void*) {}
inline bool WaitInstead(const void*, const void*, void (*)(void*), void (*)(void*), void*) {
    return false;
}
inline void Notified(const void*) {}
inline void BeforeClientCall(const char*) {}
inline void AfterClientCall() {}
inline void DeathNoticeBegins() {}
inline void DeathNoticeEnds() {}
inline int64_t MonotonicNs(int64_t real) {
    return real;
}

#endif

// A death notice, from its first step to its last.
class DeathNoticeScope {
  public:
    DeathNoticeScope() { DeathNoticeBegins(); }
    ~DeathNoticeScope() { DeathNoticeEnds(); }
    DeathNoticeScope(const DeathNoticeScope&) = delete;
    DeathNoticeScope& operator=(const DeathNoticeScope&) = delete;
};

}  // namespace switch_point
}  // namespace VIR_AUDIO_REMOTE
