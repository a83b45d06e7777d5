#include "LifecycleModel.h"

#include <algorithm>

namespace explorer {
namespace {

std::string Name(int client) {
    return client == -1 ? "none"
           : client < 0 ? "an unknown callback"
                        : std::string(1, static_cast<char>('A' + client));
}

bool Overlap(int started1, int ended1, int started2, int ended2) {
    return started1 < ended2 && started2 < ended1;
}

}  // namespace

LifecycleModel::LifecycleModel(int clients)
    : mSeenStoring(static_cast<size_t>(clients), 0), mAlive(static_cast<size_t>(clients), true) {}

int LifecycleModel::begin() {
    return ++mClock;
}

void LifecycleModel::storeSeen(int client) {
    int& seen = mSeenStoring[static_cast<size_t>(client)];
    if (seen == 0) {
        seen = ++mClock;
    }
}

void LifecycleModel::registered(int client, int started, int ret) {
    const int ended = ++mClock;
    int& seen = mSeenStoring[static_cast<size_t>(client)];
    Registration r{client, started, ended, seen != 0 ? seen : ended, seen != 0, ret != 0};
    seen = 0;
    mRegistrations.push_back(r);
    std::stable_sort(
        mRegistrations.begin(), mRegistrations.end(),
        [](const Registration& a, const Registration& b) { return a.stored < b.stored; });
}

void LifecycleModel::unregistered(int started) {
    ++mClock;
    // It drops the stored callback: every registration that had ended before it began is no
    // longer served, one that ended meanwhile may be. (The library may serve one of them again
    // once another is refused or dies; it is then the stored one.)
    for (Registration& r : mRegistrations) {
        if (r.removed == Removed::kYes) {
            continue;
        }
        r.removed = r.ended < started ? Removed::kYes : Removed::kMaybe;
    }
}

void LifecycleModel::sessionRegistered(int client, int started, int ret) {
    const int ended = ++mClock;
    if (ret == 0) {
        return;
    }
    mRefusals.push_back(Interval{started, ended});
    for (Registration& r : mRegistrations) {
        if (r.client == client && r.ended < started) {
            r.refused = true;
        }
    }
}

void LifecycleModel::died(int client) {
    ++mClock;
    mAlive[static_cast<size_t>(client)] = false;
}

std::vector<std::string> LifecycleModel::check(bool deviceOpen, int storedClient) const {
    std::vector<std::string> violations;
    bool uncertain = false;
    bool holders = false;
    bool holderAlive = false;
    bool keptAlive = false;
    std::vector<const Registration*> live;
    for (const Registration& r : mRegistrations) {
        if (r.removed == Removed::kMaybe) {
            uncertain = true;
        }
        if (r.removed != Removed::kNo) {
            // Not served since an unregistration, but the library may keep it and serve it
            // again (then refused, it holds the device until it dies).
            keptAlive = keptAlive || (!r.failed && mAlive[static_cast<size_t>(r.client)]);
            continue;
        }
        live.push_back(&r);
        if (r.failed) {
            continue;
        }
        holders = true;
        holderAlive = holderAlive || mAlive[static_cast<size_t>(r.client)];
        for (const Interval& refusal : mRefusals) {
            uncertain = uncertain || Overlap(r.started, r.ended, refusal.started, refusal.ended);
        }
    }
    if (storedClient >= 0 && !mAlive[static_cast<size_t>(storedClient)]) {
        for (const Registration& registration : mRegistrations) {
            const Registration* r = &registration;
            if (r->client == storedClient && !r->failed) {
                violations.push_back("the callback of " + Name(storedClient) +
                                     ", told 0 and dead, is still stored after its death notice");
                break;
            }
        }
    }
    // A living client's callback stored is served: the device stays for it.
    const bool storedAlive = storedClient >= 0 && mAlive[static_cast<size_t>(storedClient)];
    if (holders && !holderAlive && !keptAlive && !uncertain && !storedAlive && deviceOpen) {
        violations.push_back("every client told 0 is dead, and the device is still open (stored: " +
                             Name(storedClient) + ")");
    }
    // The one served: the newest registration not refused since, if its client lives.
    const Registration* served = nullptr;
    for (size_t i = live.size(); i-- > 0;) {
        if (!live[i]->refused) {
            served = live[i];
            break;
        }
    }
    if (served == nullptr || served->failed || !mAlive[static_cast<size_t>(served->client)]) {
        return violations;
    }
    for (const Registration* r : live) {
        if (r != served && !r->refused && !(r->seen && served->seen) &&
            Overlap(r->started, r->ended, served->started, served->ended)) {
            uncertain = true;
        }
    }
    if (!deviceOpen && !uncertain) {
        violations.push_back("the device is closed while " + Name(served->client) +
                             " (told 0, the newest) lives");
    }
    if (uncertain) {
        // Only that the stored callback is a living client's told 0, if any.
        bool known = storedClient == -1;
        for (const Registration& r : mRegistrations) {
            known = known || (r.client == storedClient &&
                              (r.failed || mAlive[static_cast<size_t>(r.client)]));
        }
        if (!known) {
            violations.push_back("the stored callback is " + Name(storedClient) +
                                 ", no living client's told 0 nor a failed registration's");
        }
    } else if (storedClient != served->client) {
        violations.push_back("the stored callback is " + Name(storedClient) + ", not " +
                             Name(served->client) + "'s, the newest registration told 0");
    }
    return violations;
}

}  // namespace explorer
