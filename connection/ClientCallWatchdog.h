// Makes a hung client visible: a call to the client that has not returned after the watchdog
// period is logged, and logged again every period, until it returns. Nothing else changes.
#pragma once

#include <chrono>

namespace VIR_AUDIO_REMOTE {

// The name of the one thread the library starts.
constexpr const char* kClientCallWatchdogThreadName = "ar-client-watch";

// 5 s unless the environment sets AUDIOREMOTE_CLIENT_CALL_WATCHDOG_MS to a positive number.
std::chrono::milliseconds ClientCallWatchdogPeriod();
// For tests: a shorter period; affects calls that start afterwards.
void SetClientCallWatchdogPeriod(std::chrono::milliseconds period);

// Starts the watchdog's thread unless it was started before. Called with no lock held: a
// thread that cannot start leaves the calls unwatched, said once in the log.
void StartClientCallWatchdog();

// Watches one call to the client for its lifetime (from the moment the thread runs).
class ClientCallWatch {
  public:
    explicit ClientCallWatch(const char* upcall);
    ~ClientCallWatch();
    ClientCallWatch(const ClientCallWatch&) = delete;
    ClientCallWatch& operator=(const ClientCallWatch&) = delete;

    const char* upcall() const { return mUpcall; }
    std::chrono::steady_clock::time_point started() const { return mStarted; }

  private:
    const char* mUpcall;
    std::chrono::steady_clock::time_point mStarted;
};

}  // namespace VIR_AUDIO_REMOTE
