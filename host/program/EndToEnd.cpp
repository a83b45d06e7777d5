/*
 * Runs one whole session inside this process and returns a Summary of what happened. runEndToEnd
 * starts the service host, prepares the simulated device when the module found is one, connects
 * the client, waits for the session, then kills the client and watches the teardown. The steps
 * leave their results in the Summary, and judge turns those into failure texts at the end. The
 * order matters: the device must be configured before the session is registered, and the loopback
 * counters are copied before the kill.
 */
#include <program/EndToEnd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include <hardware/hardware.h>
#include <host/binder_host.h>
#include <program/ServiceHost.h>
#include <program/SimulatedDevice.h>
#include <program/WavWriter.h>

namespace arhost {

namespace {

using std::chrono::milliseconds;

// Generous bounds: they only keep a broken run from hanging, and sanitized builds are slow.
constexpr milliseconds kNotifyTimeout{5000};
constexpr milliseconds kPostsTimeout{5000};
constexpr milliseconds kTeardownTimeout{5000};

// A buffer lasts 10 ms, so the bound is 30 s plus twice the playing time: 100 buffers give 30000 +
// 2000 = 32000 ms.
milliseconds sessionTimeout(uint32_t buffers) {
    return milliseconds(30000) + milliseconds(20) * buffers;
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout. It runs on the calling thread, about every 5 ms.
bool waitFor(milliseconds timeout, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

void judge(Summary& s) {
    auto fail = [&s](std::string why) { s.failures.push_back(std::move(why)); };
    if (!s.serviceUp)
        return;  // the reason is already recorded
    // Without the simulated device its counters stay zero, so the checks that rest on them are
    // skipped and this one failure stands for them.
    if (!s.simulatedDevice) {
        fail("the device module found is not the simulated one: the loopback cannot be checked");
    }
    if (s.registerRet != 0)
        fail("callback registration answered " + std::to_string(s.registerRet));
    if (s.sessionRet != 0)
        fail("session registration answered " + std::to_string(s.sessionRet));
    if (s.simulatedDevice) {
        const auto& d = s.device;
        if (!s.sessionEnded)
            fail("the device's session did not end in time");
        if (d.sessions_completed != 1) {
            fail(std::string("the device's session did not run the whole road: ") +
                 (d.last_failure[0] != '\0' ? d.last_failure : "no session"));
        }
        if (!s.loopbackMatched())
            fail("the loopback did not come back byte for byte");
        // Exactly one of each is wanted: a second close is as much a failure as a missing one.
        if (s.deviceDeinits != 1 || s.deviceCloses != 1) {
            fail("the device was not de-initialised and closed once after the client died");
        }
        if (s.threadsAbandoned != 0)
            fail("a device thread did not stop");
    }
    if (s.client.postsFailed != 0)
        fail("the service refused a result the client posted");
    if (!s.callbackReleased)
        fail("the service still holds the dead client's callback");
}

}  // namespace

// Widening before the multiplication keeps the byte total in 64 bits. The test for buffers above
// zero stops an unused Summary, whose device counters are all zero, from counting as a match.
bool Summary::loopbackMatched() const {
    const uint64_t bytes = static_cast<uint64_t>(buffers) * SIM_DEVICE_BUFFER_BYTES;
    return buffers > 0 && device.buffers_written == buffers && device.buffers_read == buffers &&
           device.buffers_matched == buffers && device.bytes_written == bytes &&
           device.bytes_read == bytes && client.bytesReceived == bytes &&
           client.bytesReturned == bytes;
}

Summary runEndToEnd(const RunOptions& options) {
    Summary s;
    // At 100 buffers a second, 0.25 s gives 25; 0.001 s rounds to 0 and is raised to 1.
    s.buffers = static_cast<uint32_t>(std::max(1L, std::lround(options.seconds * 100)));
    s.libraryPath =
        options.libraryPath.empty() ? ServiceHost::defaultLibraryPath() : options.libraryPath;

    ServiceHost host(s.libraryPath);
    std::string error;
    if (!host.start(&error)) {
        s.failures.push_back("service host: " + error);
        host.stop();
        return s;
    }
    s.serviceUp = true;

    const sim_device_module* sim = findSimulatedDevice();
    s.simulatedDevice = sim != nullptr;
    if (sim != nullptr) {
        // judge expects exact counts, so figures left by an earlier run in the same process must
        // not carry over.
        sim->reset_stats();
        sim_device_config config{s.buffers, static_cast<uint32_t>(kNotifyTimeout.count())};
        sim->configure(&config);
    }

    SampleClientOptions clientOptions;
    clientOptions.refuseOpens = options.clientRefusesOpens;
    std::shared_ptr<SampleClient> client = SampleClient::create(clientOptions);
    s.registerRet = client->connect();
    if (s.registerRet == 0) {
        s.sessionRet = client->registerSession();
        // If registration was refused there is no session to wait for; sessionEnded then stays
        // false.
        if (s.sessionRet == 0 && sim != nullptr) {
            s.sessionEnded =
                sim->wait_idle(static_cast<uint32_t>(sessionTimeout(s.buffers).count())) == 0;
        }
    }
    client->waitForPosts(kPostsTimeout);
    if (sim != nullptr)
        sim->get_stats(&s.device);
    s.client = client->stats();

    if (!options.wavPath.empty()) {
        std::string wavError;
        if (writeWav(options.wavPath, client->receivedBytes(), PcmFormat{}, &wavError)) {
            s.wavWritten = options.wavPath;
        } else {
            s.failures.push_back(wavError);
        }
    }

    // The client's process dies; the service must let go of it and close the device.
    client->kill();
    binder_host::drainDeathNotifications();
    if (sim != nullptr) {
        // Running out of time is not handled here: the counters are read again below, and judge
        // reports a close count of 0. They go into fields of their own, so s.device keeps the
        // figures from before the teardown.
        waitFor(kTeardownTimeout, [sim] {
            sim_device_stats now{};
            sim->get_stats(&now);
            return now.closes > 0;
        });
        sim_device_stats after{};
        sim->get_stats(&after);
        s.deviceDeinits = after.deinits;
        s.deviceCloses = after.closes;
        s.threadsAbandoned = after.threads_abandoned;
    }
    s.callbackReleased = waitFor(kTeardownTimeout, [&client] { return !client->binderHeld(); });
    // The pool is stopped only after the wait for the callback's release, which may need it to
    // run.
    host.stop();

    judge(s);
    return s;
}

}  // namespace arhost
