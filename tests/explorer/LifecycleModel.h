// What the clients were told, and what must therefore hold of the device and the stored
// callback. Operations take effect, as the model sees them, when they return: a registration
// told 0 had its callback stored at its link step, its last. Where two operations overlap and
// their order decides, the model asks only what holds either way.
//
// One callback is served: the newest registration told 0 and not refused since. A refused
// session registration gives the slot back to the registration it replaced, if that client
// lives; an unregistration drops the one served (and the library may serve an earlier one again
// once another is refused or dies).
#pragma once

#include <string>
#include <vector>

namespace explorer {

class LifecycleModel {
  public:
    explicit LifecycleModel(int clients);

    // Each operation's place in the order of starts and ends.
    int begin();
    // The client's registration in flight was seen to have stored its callback.
    void storeSeen(int client);
    void registered(int client, int started, int ret);
    void unregistered(int started);
    void sessionRegistered(int client, int started, int ret);
    void died(int client);

    // storedClient: the client whose callback is stored, -1 for none, -2 for another one.
    // What does not hold at a quiet point.
    std::vector<std::string> check(bool deviceOpen, int storedClient) const;

  private:
    enum class Removed { kNo, kYes, kMaybe };
    // A registration that has returned, in the order it stored its callback (where seen, else
    // the order it returned).
    struct Registration {
        int client;
        int started;
        int ended;
        int stored;
        bool seen;
        bool failed;           // told -1: its callback stays stored, nobody is served
        bool refused = false;  // the client's session was refused afterwards
        Removed removed = Removed::kNo;
    };
    struct Interval {
        int started;
        int ended;
    };
    std::vector<Registration> mRegistrations;
    std::vector<int> mSeenStoring;  // per client: when its registration in flight stored, or 0
    std::vector<Interval> mRefusals;
    std::vector<bool> mAlive;
    int mClock = 0;
};

}  // namespace explorer
