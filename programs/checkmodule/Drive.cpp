/*
 * Takes a module through one whole session life and sends the verdicts over the Channel as they
 * fall. DriveRun::run starts the service and the client's process, probes the module's records,
 * installs the proxy, then goes from registration through streaming and refusals to the client's
 * death and the teardown. Commands go out through the client, and what the module did is read back
 * from the proxy's figures. Each session step builds on the one before, so a failed step ends the
 * chain, but a device that was initialised still has its teardown judged.
 */
#include "Drive.h"

#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include <ServiceStart.h>

#include "DeviceProxy.h"
#include "ModuleProbe.h"
#include "ScriptedClient.h"
#include "ThreadCount.h"

// Declared by hand with C linkage, so the name must match the definition exactly; a mismatch shows
// only when linking.
extern "C" int32_t CreateIAudioRemoteConnectDefault();

namespace checkmodule {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the drive keeps watching once close has returned: a module thread that outlives
// close shows itself in this time by calling back or by still being there.
constexpr milliseconds kWatchAfterClose{500};
// How often the client looks for results it owes while it waits for the device.
constexpr milliseconds kServeSlice{10};

// Must differ from the service id the client registers with, or the last refusal would unregister
// a known service.
const char* const kUnknownService = "no-such-service";

// Gives the arguments and the result in one piece, to follow a function's name: ids "d1" and "s1",
// type 0 and rc -22 become ("d1", "s1", 0) gave -22.
std::string sessionCallText(const SessionCall& call) {
    return "(\"" + call.deviceId + "\", \"" + call.serviceId + "\", " + std::to_string(call.type) +
           ") gave " + std::to_string(call.rc);
}

bool sameIds(const SessionCall& call, const ClientIds& ids, const std::string& serviceId) {
    return call.deviceId == ids.deviceId && call.serviceId == serviceId && call.type == ids.type;
}

class DriveRun {
  public:
    // Options, channel and transport are held by reference and must outlive the run; runDrive
    // meets this by using the object within one call.
    DriveRun(const Options& options, const Channel& channel, Transport& transport)
        : mOptions(options), mChannel(channel), mTransport(transport), mTimeout(options.timeout) {}

    // The order matters: service threads are counted before the module is loaded, and the proxy is
    // installed before the client connects, since connecting is what makes the library open the
    // device.
    void run() {
        if (!mOptions.log)
            ::setenv("ANDROID_LOG_TAGS", "*:s", 1);
        // A client that dies closes its pipes under the drive: that is an answer, not a signal.
        ::signal(SIGPIPE, SIG_IGN);
        // A service or client that fails to start is only remembered here. It is reported after
        // the probe, so the module's records are judged even when nothing can drive it.
        std::string hostError;
        bool serviceUp = audioremote::startService(CreateIAudioRemoteConnectDefault,
                                                   audioremote::kDefaultPoolThreads, &hostError);
        // Before the transport starts its threads: a binder thread is known by id only once it
        // runs, and one that is starting at the count would be taken for the module's.
        mThreadsBefore = countThreads(mTransport);
        if (serviceUp && !mTransport.serveOtherProcesses(&hostError)) {
            serviceUp = false;
            hostError = "the client's process cannot reach it: " + hostError;
        }
        std::string clientError;
        if (serviceUp)
            mClient = startClientProcess(ClientIds{}, mOptions.clientProgram, &clientError);
        // Announced before any module code runs, so the supervisor already knows the client's
        // process if the module brings the drive down.
        if (mClient)
            mChannel.ownProcess(mClient->pid());

        // A null result means the probe has already reported the failing record checks, which the
        // skips that follow do not replace.
        const hw_module_t* module = probeModule(mOptions.modulePath, mChannel, mTimeout);
        if (module == nullptr) {
            skipRest("not driven: the module failed the record checks above");
            return;
        }
        if (!serviceUp) {
            verdict(Check::InitAndRegistration, Status::Fail,
                    "the service library did not start: " + hostError);
            skipRest("no service to drive the module through");
            return;
        }
        if (!mClient) {
            verdict(Check::InitAndRegistration, Status::Fail,
                    "the client's process did not start: " + clientError);
            skipRest("no client to drive the module with");
            return;
        }
        proxy::install(module, &mChannel, mTimeout);

        // The && chain stops at the first step that returns false. A step returns true despite a
        // failed verdict when the next one can still run, as with short reads.
        if (initAndRegister() && answer() && streamAndUnregister()) {
            refusals();
            deathMidStream();
        } else {
            // The step that failed has sent its own verdict, so these skips matter only for the
            // checks after it. Killing the client then leads the library to close the device,
            // which teardown waits for.
            skipSessionChecks("not reached: an earlier session step failed");
            mClient->die();
        }
        if (!mInitialised) {
            // The library gave the device up itself; there is no teardown to watch.
            skipRest("not reached: the library could not open and init the device");
            return;
        }
        teardown();
    }

  private:
    void verdict(Check check, Status status, const std::string& reason) {
        mChannel.verdict(check, status, reason);
    }
    void pass(Check check, const std::string& reason) { verdict(check, Status::Pass, reason); }
    void fail(Check check, const std::string& reason) { verdict(check, Status::Fail, reason); }

    // The supervisor keeps what was judged already; a skip only fills in the rest.
    void skipRest(const std::string& reason) {
        for (size_t i = 0; i < kCheckCount; ++i)
            verdict(static_cast<Check>(i), Status::Skip, reason);
    }

    // Covers only the checks decided between registration and teardown; the teardown checks are
    // left open because they can still be judged.
    void skipSessionChecks(const std::string& reason) {
        for (Check check : {Check::Answers, Check::Stream, Check::Unregister, Check::Refusals,
                            Check::DeathMidStream})
            verdict(check, Status::Skip, reason);
    }

    // Serves the client until `done` or `timeout`; true when done.
    bool serveUntil(milliseconds timeout, const std::function<bool()>& done) {
        // `done` is tested before the deadline, so a condition met during the last slice still
        // counts, and a timeout of 0 succeeds if it already holds. Once the client has ended,
        // serve just sleeps for the slice, so the loop does not spin.
        const auto deadline = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= deadline)
                return false;
            mClient->serve(kServeSlice);
        }
        return true;
    }

    // Runs for the full time whatever happens, and may go over by the last slice.
    void serveFor(milliseconds duration) {
        const auto deadline = Clock::now() + duration;
        while (Clock::now() < deadline)
            mClient->serve(kServeSlice);
    }

    // Faults the proxy notices along the way are reported at once: a later hang must not
    // hide them.
    void reportFaultsSoFar() {
        // Sends nothing while there is no fault; the passes for these two checks come only from
        // reportCleanSoFar.
        const std::string slots = proxy::slotFault();
        if (!slots.empty())
            fail(Check::CallbackSlots, slots);
        const std::string arguments = proxy::argumentFault();
        if (!arguments.empty())
            fail(Check::UpcallArguments, arguments);
    }

    // Judges two steps under one check: connect, during which the library opens and inits the
    // device, and then the session registration. It must come first, as the other steps use the
    // session made here.
    bool initAndRegister() {
        mChannel.step(Check::InitAndRegistration,
                      "registering the client's callback: the library opens and inits the device");
        const int32_t ret = mClient->connect(mTimeout);
        // Read and reported before ret is judged, so faults the proxy saw in open or init come out
        // even when connecting failed.
        const LifecycleFigures life = proxy::lifecycle();
        reportFaultsSoFar();
        if (ret != 0) {
            fail(Check::InitAndRegistration, "registerSessionCallback gave ret " +
                                                 std::to_string(ret) + " (open gave " +
                                                 std::to_string(life.openRc) + ", init gave " +
                                                 std::to_string(life.initRc) + ")");
            return false;
        }
        // Set as soon as connect succeeds and not at the end: if registering the session fails,
        // the device is open all the same and run still has to watch its teardown.
        mInitialised = true;
        mChannel.step(Check::InitAndRegistration, "registering a session");
        const int32_t sessionRet = mClient->registerSession();
        const auto registrations = proxy::registrations();
        reportFaultsSoFar();
        if (registrations.empty()) {
            fail(Check::InitAndRegistration, "key code 40004 gave ret " +
                                                 std::to_string(sessionRet) +
                                                 " and register_session was not called");
            return false;
        }
        // The latest call is the one just made. Ids are compared before result codes, because a
        // refusal of the wrong ids says little about the module.
        const SessionCall& call = registrations.back();
        if (!sameIds(call, mClient->ids(), mClient->ids().serviceId)) {
            fail(Check::InitAndRegistration,
                 "register_session got other ids than the client's: " + sessionCallText(call));
            return false;
        }
        // Both must be 0: call.rc is what the module returned, sessionRet what reached the client
        // through the service.
        if (sessionRet != 0 || call.rc != 0) {
            fail(Check::InitAndRegistration, "register_session" + sessionCallText(call));
            return false;
        }
        pass(Check::InitAndRegistration, "init gave 0, register_session" + sessionCallText(call));
        return true;
    }

    bool answer() {
        mChannel.step(Check::Answers, "answering the device's requests");
        // Waits only for a data session result to have been delivered to the module; the control
        // and parameter counts are shown in the reason but not required.
        const bool done = serveUntil(mTimeout, [] { return proxy::notifies().openData > 0; });
        const ClientFigures c = mClient->figures();
        const NotifyFigures n = proxy::notifies();
        reportFaultsSoFar();
        // The three results stand in the order control, parameter, data. One of each reads
        // "results delivered 1+1+1".
        const std::string seen = "control opens " + std::to_string(c.controlOpens) +
                                 ", parameter sets " + std::to_string(c.parameterSets) +
                                 ", data opens " + std::to_string(c.dataOpens) +
                                 "; results delivered " + std::to_string(n.openControl) + "+" +
                                 std::to_string(n.setParameter) + "+" + std::to_string(n.openData);
        if (!done) {
            fail(Check::Answers, "no data session opened and notified within " +
                                     describeDuration(mTimeout) + " (" + seen + ")");
            return false;
        }
        // A refused result fails the check even though a data session opened, and it ends the
        // chain.
        if (c.resultsRefused != 0) {
            fail(Check::Answers, "the service refused " + std::to_string(c.resultsRefused) +
                                     " result notifications (" + seen + ")");
            return false;
        }
        pass(Check::Answers, seen);
        return true;
    }

    bool streamAndUnregister() {
        // Rounded up so that a short but positive time does not become 0: 0.0004 seconds is 0.4 ms
        // and gives a window of 1 ms.
        const auto window = milliseconds(static_cast<int64_t>(std::ceil(mOptions.seconds * 1000)));
        mChannel.step(Check::Stream, "streaming for " + describeDuration(window));
        serveFor(window);
        const StreamFigures s = proxy::stream();
        reportFaultsSoFar();
        const std::string seen = std::to_string(s.writes) + " buffers written (" +
                                 std::to_string(s.bytesWritten) + " bytes), " +
                                 std::to_string(s.reads) + " read (" + std::to_string(s.bytesRead) +
                                 " bytes)";
        // Either direction will do, as a module may only read or only write. With neither there is
        // no stream call for the client to die in later, so the chain ends here.
        if (s.writes + s.reads == 0) {
            fail(Check::Stream, "no stream buffer in " + describeDuration(window));
            return false;
        }
        // Short reads fail the check but the run goes on, since the session still works.
        if (s.shortReads != 0) {
            fail(Check::Stream, std::to_string(s.shortReads) +
                                    " reads were served with fewer bytes than asked (" + seen +
                                    ")");
        } else {
            pass(Check::Stream, seen);
        }
        // Remembered for deathMidStream, which has to wait for a call this module really makes. A
        // module that does both is given a read.
        mModuleReads = s.reads > 0;

        mChannel.step(Check::Unregister, "unregistering the session");
        const int32_t ret = mClient->unregisterSession(mClient->ids().serviceId);
        const auto calls = proxy::unregistrations();
        // Must be tested first, because back() on an empty vector is undefined. The call can be
        // missing even though the client got an answer.
        if (calls.empty()) {
            fail(Check::Unregister, "key code 40005 gave ret " + std::to_string(ret) +
                                        " and unregister_session was not called");
        } else if (!sameIds(calls.back(), mClient->ids(), mClient->ids().serviceId) ||
                   calls.back().rc != 0 || ret != 0) {
            fail(Check::Unregister, "unregister_session" + sessionCallText(calls.back()));
        } else {
            pass(Check::Unregister, "unregister_session" + sessionCallText(calls.back()));
        }
        // True even when unregistering failed, so the refusals and the client's death are still
        // tried.
        return true;
    }

    // What the library can hand the module besides success. The module passes when it takes
    // a new session afterwards (deathMidStream); here it only has to stay up.
    void refusals() {
        mChannel.step(Check::Refusals, "refusing the control session the device asks for");
        // The answer is set before the session is registered, because the device may ask for its
        // control session as soon as it is.
        mClient->answerNextControlOpen(OpenAnswer::Refuse);
        mClient->registerSession();
        // The result is not looked at: a module that never asks again is caught in deathMidStream,
        // where this check gets its verdict.
        serveUntil(mTimeout, [this] { return mClient->figures().refusedOpens > 0; });
        mClient->unregisterSession(mClient->ids().serviceId);

        mChannel.step(Check::Refusals, "notifying a control session open with OptRet -1");
        // Earlier steps have already delivered results, so the wait needs a starting point. If 1
        // was delivered before, it ends when the count reaches 2; testing for more than 0 would
        // end it at once.
        const uint32_t notifiedBefore = proxy::notifies().openControl;
        mClient->answerNextControlOpen(OpenAnswer::FailedResult);
        mClient->registerSession();
        serveUntil(mTimeout,
                   [notifiedBefore] { return proxy::notifies().openControl > notifiedBefore; });
        mClient->unregisterSession(mClient->ids().serviceId);

        mChannel.step(Check::Refusals, "unregistering an unknown service");
        // Not judged by itself, only kept for the reason text of the Refusals verdict.
        mUnknownServiceRet = mClient->unregisterSession(kUnknownService);
        reportFaultsSoFar();
    }

    // Decides two checks with one session: Refusals passes if the module asks for a control
    // session again, DeathMidStream if the client then dies inside a stream call. Every way out
    // leaves the client dead, which teardown depends on.
    void deathMidStream() {
        mChannel.step(Check::DeathMidStream, "registering the session again");
        const uint32_t opensBefore = mClient->figures().controlOpens;
        // Set before registering, because the first stream call may follow straight after and
        // would otherwise be served normally.
        mClient->dieInsideNextStreamCall(mModuleReads);
        const int32_t ret = mClient->registerSession();
        if (ret != 0) {
            fail(Check::Refusals, "after the refusals, registering the session again gave ret " +
                                      std::to_string(ret));
            skipSessionChecks("not reached: the session could not be registered again");
            mClient->die();
            return;
        }
        const char* where = mModuleReads ? "read" : "write";
        mChannel.step(Check::DeathMidStream, std::string("waiting for a ") + where + " to die in");
        const bool died = serveUntil(mTimeout, [this] { return mClient->figures().dead; });
        reportFaultsSoFar();
        // Judged after the wait, when the module has had its time to ask. With 3 opens before, a
        // fourth shows that it took a new session after the refusals. A dying client sends its
        // last figures, so they count here too.
        if (mClient->figures().controlOpens > opensBefore) {
            pass(Check::Refusals, "unregistering an unknown service gave ret " +
                                      std::to_string(mUnknownServiceRet) +
                                      "; the next session opened normally");
        } else {
            fail(Check::Refusals,
                 "after the refusals, the module asked for no control session "
                 "within " +
                     describeDuration(mTimeout));
        }
        if (!died) {
            fail(Check::DeathMidStream, std::string("no ") + where + " within " +
                                            describeDuration(mTimeout) +
                                            " of registering the session again");
            // Without this the client would live on and the library would have no reason to close
            // the device.
            mClient->die();
            return;
        }
        const ClientFigures end = mClient->figures();
        // True only if the client announced its death from inside the upcall and then ended by
        // SIGKILL; any other end counts as dying too early.
        if (end.diedInsideUpcall) {
            pass(Check::DeathMidStream, std::string("the client's process was ") +
                                            mClient->ending() + " inside a " + where);
        } else {
            // The client's own fault, not the module's; the teardown is still watched.
            fail(Check::DeathMidStream, std::string("the client's process ") + mClient->ending() +
                                            " before a " + where + " came");
        }
        // So far; the teardown may still break them, and a hung teardown must not hide them.
        reportCleanSoFar();
    }

    // The passes are sent even when a fault has just been reported, so this relies on the receiver
    // letting a fail stand against a later pass.
    void reportCleanSoFar() {
        reportFaultsSoFar();
        pass(Check::CallbackSlots, "unchanged each time they were looked at, from init on");
        pass(Check::UpcallArguments, "ids set, device types known, data wherever len is set");
    }

    // Needs the client to be dead already, since that is what makes the library close the device.
    // With a limit of 5 s the wait is 25 s, more than the 20 s that deinit and close would need if
    // each took twice its limit.
    void teardown() {
        mChannel.step(Check::DeinitTime, "waiting for the library to deinit and close the device");
        // The supervisor stops the drive if deinit or close overruns its limit twice over.
        if (!proxy::waitClosed(5 * mTimeout)) {
            fail(Check::CloseTime, "the device was not closed within " +
                                       describeDuration(5 * mTimeout) + " of the client's death");
            skipRest("not reached: the device was never closed");
            return;
        }
        const LifecycleFigures life = proxy::lifecycle();
        judgeTime(Check::DeinitTime, "deinit", life.deinits, life.deinitTime);
        judgeTime(Check::CloseTime, "close", life.closes, life.closeTime);
        // Comes after judgeTime may have passed the same check, so the fail has to win over that
        // pass. The time and the result code share one check.
        if (life.closeRc != 0)
            fail(Check::CloseTime, "close gave " + std::to_string(life.closeRc));

        mChannel.step(Check::NoUpcallAfterClose, "watching the module after close");
        std::this_thread::sleep_for(kWatchAfterClose);
        const std::string afterClose = proxy::afterCloseFault();
        if (afterClose.empty())
            pass(Check::NoUpcallAfterClose, "none in " + describeDuration(kWatchAfterClose));
        else
            fail(Check::NoUpcallAfterClose, afterClose);

        // Counted after the watch, so a module thread that needs a moment to finish is not held
        // against the module, as long as it is gone within 500 ms.
        const size_t threadsAfter = countThreads(mTransport);
        const std::string threads = std::to_string(mThreadsBefore) + " threads before open, " +
                                    std::to_string(threadsAfter) + " after close";
        // Subtracts only when there are more threads, as size_t would wrap otherwise. With 12
        // before and 14 after it reports 2 left running; fewer than before is a pass.
        if (threadsAfter > mThreadsBefore)
            fail(Check::Threads, std::to_string(threadsAfter - mThreadsBefore) +
                                     " threads more than before open still running (" + threads +
                                     ")");
        else
            pass(Check::Threads, threads);

        const std::string counts =
            "open " + std::to_string(life.opens) + ", init " + std::to_string(life.inits) +
            ", deinit " + std::to_string(life.deinits) + ", close " + std::to_string(life.closes);
        // Uses the figures taken right after close returned. Exactly one of each is required: a
        // count of 0 fails as much as a count of 2.
        if (life.opens == 1 && life.inits == 1 && life.deinits == 1 && life.closes == 1)
            pass(Check::OncePerCycle, counts);
        else
            fail(Check::OncePerCycle, counts);

        // Looks once more for slot and argument faults, which upcalls made during deinit and close
        // may have added since the last look.
        reportCleanSoFar();
        skipRest("not reached");
    }

    // Times are whole milliseconds, rounded down, and the limit itself still passes: with 5000 ms
    // allowed, a call of 5000.9 ms counts as 5000 and is accepted, while 5001 fails. No call at
    // all is a fail, not a time of 0.
    void judgeTime(Check check, const char* call, uint32_t calls, milliseconds took) {
        if (calls == 0) {
            fail(check, std::string(call) + " was not called");
        } else if (took > mTimeout) {
            fail(check, std::string(call) + " took " + describeDuration(took) + ", over the " +
                            describeDuration(mTimeout) + " limit");
        } else {
            pass(check, std::string(call) + " took " + describeDuration(took));
        }
    }

    const Options& mOptions;
    const Channel& mChannel;
    Transport& mTransport;
    const milliseconds mTimeout;
    // Null until the client's process has started. The session steps use it unchecked, which holds
    // because run returns before them when it is missing.
    std::unique_ptr<ScriptedClient> mClient;
    size_t mThreadsBefore = 0;
    bool mInitialised = false;
    bool mModuleReads = false;
    int32_t mUnknownServiceRet = 0;
};

}  // namespace

void runDrive(const Options& options, const Channel& channel, Transport& transport) {
    DriveRun(options, channel, transport).run();
}

}  // namespace checkmodule
