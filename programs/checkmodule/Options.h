// How the checker was asked to run.
#pragma once

#include <chrono>
#include <string>

namespace checkmodule {

struct Options {
    std::string modulePath;
    // How long the module streams before its session is unregistered.
    double seconds = 2.0;
    // The limit on deinit and close, and on every wait for the module to act.
    std::chrono::milliseconds timeout{5000};
    bool json = false;
    // Keep the library's and the module's log on stderr.
    bool log = false;
    // The client to run in scripted mode; audioremote-client beside the checker by default.
    std::string clientProgram;
};

// "20 ms", "1.50 s", "5 s": for reasons that quote a limit or a duration.
std::string describeDuration(std::chrono::milliseconds duration);

}  // namespace checkmodule
