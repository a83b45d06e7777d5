// Device threads, posting clients and a thread that registers, drops and kills clients, all at
// once. Every result is checked against the set the library defines, every buffer against the
// bytes that were sent, and the connection state against the device's own count at the end.
//
// Runs for AR_STRESS_SECONDS (default 3).
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_manager.h>
#include <android/log.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>
#include <host/log_capture.h>

#include "FakeDevice.h"
#include "MessageCodes.h"
#include "ServiceInstance.h"
#include "StressClient.h"
#include "Waits.h"
#include "Watchdog.h"
#include "connection/AudioRemoteConnect.h"
#include "connection/DeviceSlot.h"
#include "device/Upcalls.h"

namespace ar_test {
namespace {

using namespace VIR_AUDIO_REMOTE;

constexpr const char* kInstance = VIR_AUDIO_REMOTE::kServiceInstance;
// Long enough for the slowest sanitizer build to finish any single step.
constexpr auto kStall = std::chrono::seconds(10);
constexpr int kDeviceThreads = 4;
constexpr int kPostThreads = 2;
// Clients that register at once in each stampede; the device refuses their sessions.
constexpr int kStampedeClients = 16;
// Compared with the count of completed cycles, so the first cycle (count 0) runs a stampede, and
// so do the ones that start at 8, 16 and so on.
constexpr uint64_t kCyclesPerStampede = 8;
// The deviceId must stay equal to the one the test gives to setSessionResult, or the device would
// not refuse these sessions.
constexpr const char* kStampedeSession = R"({"deviceId":"stampede","serviceId":"s1","type":0})";

// An unset variable, text that is no number, zero and negative values all give 3000 ms. Fractions
// work: "0.5" becomes 500 ms.
std::chrono::milliseconds RunTime() {
    const char* value = std::getenv("AR_STRESS_SECONDS");
    const double seconds = value != nullptr ? std::atof(value) : 0;
    return std::chrono::milliseconds(seconds > 0 ? static_cast<long>(seconds * 1000) : 3000);
}

// Shared by the device threads, the posters, the churn thread with its stampede threads, and the
// device hooks, so every member is atomic.
struct Counts {
    // Indexed by the same number as kUpcallNames and the switch in DeviceThread::once.
    std::atomic<uint64_t> upcalls[7] = {};
    std::atomic<uint64_t> sessionsOpened{0};
    std::atomic<uint64_t> readsFilled{0};
    std::atomic<uint64_t> posts{0};
    std::atomic<uint64_t> registrations{0};
    std::atomic<uint64_t> unregistrations{0};
    std::atomic<uint64_t> deaths{0};
    std::atomic<uint64_t> cycles{0};
    std::atomic<uint64_t> stampedes{0};
    // While set, the client that registers may already be dropped or dead.
    std::atomic<bool> stampeding{false};
    // The device hooks count these three; the end of the test requires them to be equal.
    std::atomic<int> opens{0};
    std::atomic<int> deinits{0};
    std::atomic<int> closes{0};
    // Also the source of the session ids that the init and notification hooks ask for.
    std::atomic<uint64_t> nestedUpcalls{0};
};

// The order must match the case numbers in DeviceThread::once, since one index picks the call, its
// counter and its name. The entries are literals, as ThreadProgress::step requires.
const char* const kUpcallNames[7] = {
    "OpenCtrlSessionCB",  "CloseCtrlSessionCB",  "SetParameterCB",     "OpenDataSessionCB",
    "CloseDataSessionCB", "WriteStreamBufferCB", "ReadStreamBufferCB",
};

// Copies the shared_ptr between ThreadLock(0) and ThreadUnLock(0). The caller then owns a
// reference, so the callback stays alive even if another thread replaces the stored one.
std::shared_ptr<IAudioRemoteConnectCallback> StoredCallback() {
    ThreadLock(0);
    std::shared_ptr<IAudioRemoteConnectCallback> callback = AudioRemoteConnect::connectDevInterface;
    ThreadUnLock(0);
    return callback;
}

// Compares the binder pointers, not the callback objects. With no callback stored the answer is
// false.
bool Stores(const StressClient& client) {
    std::shared_ptr<IAudioRemoteConnectCallback> callback = StoredCallback();
    return callback != nullptr && callback->asBinder().get() == client.binder();
}

// A buffer of exactly `len` bytes, so that a sanitizer sees any access past it.
struct DeviceBuffer {
    // The bytes start uninitialised, so callers fill all of them before use. The array size is the
    // parameter len, not the member, which is declared later and not yet set at that point. A
    // length of 0 still gives a non-null pointer.
    explicit DeviceBuffer(uint32_t len) : bytes(new uint8_t[len]), len(len) {}
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t len;
};

// Every field follows from seed and len, so a receiver can recompute them: seed 5 with len 64
// gives type 5 and reserved 4294967290 and 64. The record only borrows data, so the buffer must
// outlive the call it is passed to.
virtual_stream_data StreamRecord(int32_t seed, uint8_t* data, uint32_t len) {
    virtual_stream_data stream{};
    stream.type = static_cast<uint32_t>(seed);
    stream.len = len;
    stream.reserved[0] = ~static_cast<uint32_t>(seed);
    stream.reserved[1] = len;
    stream.data = data;
    return stream;
}

// A read's result is the count the client sent, clipped to the buffer or refused when it sent
// more; 0 when the client was not reached. Checks the bytes copied and the bytes left.
void CheckRead(Mismatches& mismatches, const char* who, int result, int32_t seed, int mode,
               bool reachable, const DeviceBuffer& buffer) {
    // Stays 0 when the client was not reachable or its mode sends no usable answer, which leaves 0
    // as the one accepted result.
    size_t sent = 0;
    if (reachable && mode == kReadFills) {
        sent = ReadAnswerLength(seed, buffer.len);
    }
    // With a 64-byte buffer, an answer of 40 bytes gives 40 and an answer of 70 gives 64.
    const size_t fits = sent <= buffer.len ? sent : buffer.len;
    // Zero is accepted even for a reachable client, because the churn thread may have dropped or
    // killed it at that moment. A negative result is a mismatch in every case.
    const bool allowed = result == 0 || (result > 0 && static_cast<size_t>(result) == fits);
    const size_t got = result > 0 ? static_cast<size_t>(result) : 0;
    // Starting from allowed skips the byte comparison when the count itself is wrong, as got then
    // says nothing about where the copied part ends.
    bool bytesOk = allowed;
    for (size_t i = 0; bytesOk && i < buffer.len; ++i) {
        // Callers fill the buffer with the complement of the pattern first. The complement differs
        // from the pattern at every index, so a byte that was not copied and one written past the
        // count both show. The cast is needed because ~ works on int: ~0x0F is -16, and as uint8_t
        // it is 0xF0.
        const uint8_t want = i < got ? PatternByte(seed, i) : uint8_t(~PatternByte(seed, i));
        bytesOk = buffer.bytes[i] == want;
    }
    if (!allowed || !bytesOk) {
        mismatches.add(std::string(who) + ": read of " + std::to_string(buffer.len) +
                       " bytes, client sent " + std::to_string(sent) + ", returned " +
                       std::to_string(result) + (bytesOk ? "" : ", buffer wrong"));
    }
}

// One of the device's threads: every upcall with good and bad arguments.
class DeviceThread {
  public:
    // Each thread has its own generator with a fixed seed, so its random draws repeat from run to
    // run, though the interleaving of the threads does not. The references must outlive the
    // object.
    DeviceThread(int index, Counts& counts, Mismatches& mismatches, ThreadProgress& progress)
        : mIndex(index),
          mRandom(0x5eed + index),
          mCounts(counts),
          mMismatches(mismatches),
          mProgress(progress) {}

    // Draws a full set of arguments, works out from them whether a client could answer, makes one
    // upcall and checks what can be checked. It is called in a loop by one thread only, as the
    // generator has no lock.
    void once() {
        const int upcall = pick(7);
        const int32_t seed = static_cast<int32_t>(mRandom());
        // Six of the eight entries are valid, so most draws get past the type check while 2 and -1
        // still turn up.
        const int type = kTypes[pick(8)];
        const bool validType = type == 0 || type == 1;
        // Only the read (upcall 6) takes its mode from ReadMode. For the closes, the parameter
        // call and the write, the mode merely varies the text of serviceId.
        const int mode = upcall == 6 ? pick(kReadModes) : pick(kOpenModes);
        std::string serviceText = ServiceIdFor(mode, seed);
        bool onScript = true;
        // One draw covers the three bad shapes, so at most one applies: 0 is malformed text, 1 is
        // empty and 2 is a null pointer, each once in 32 calls on average.
        const int serviceShape = pick(32);
        if (serviceShape == 0) {
            serviceText = "\xc3\x28 not the script";
            onScript = false;
        } else if (serviceShape == 1) {
            serviceText.clear();
            onScript = false;
        }
        // Points into serviceText, so it is taken after the text has its final value and holds
        // until the end of this call. The null shape leaves onScript true; idsPresent covers that
        // case.
        const char* serviceId = serviceShape == 2 ? nullptr : serviceText.c_str();
        const std::string& deviceText = mDeviceIds[pick(mDeviceIds.size())];
        const char* deviceId = pick(24) == 0 ? nullptr : deviceText.c_str();
        const bool idsPresent = deviceId != nullptr && serviceId != nullptr;

        // Recorded before the call, so that a thread stuck inside the upcall is reported with its
        // name and seed.
        mProgress.step(kUpcallNames[upcall], seed);
        ++mCounts.upcalls[upcall];
        switch (upcall) {
            case 0:
            case 3: {
                const int result = upcall == 0 ? OpenCtrlSessionCB(deviceId, serviceId, type)
                                               : OpenDataSessionCB(deviceId, serviceId, type);
                const bool reachable = idsPresent && validType && onScript;
                // Bad arguments must give -1. For good ones the script fixes the result, but the
                // check below accepts -1 as well, since no client may be registered just then.
                const int expected = reachable ? ExpectedOpenResult(mode, seed) : -1;
                if (result != expected && result != -1) {
                    report(kUpcallNames[upcall], "returned " + std::to_string(result) +
                                                     ", expected " + std::to_string(expected) +
                                                     " or -1");
                } else if (mode == kOpenGivesSession && result == seed && reachable) {
                    // Counted only when the session id came back from a client, which shows in the
                    // printed report how many opens got through.
                    ++mCounts.sessionsOpened;
                }
                break;
            }
            case 1:
                // This call, like the parameter and close cases below, has no result checked here;
                // what reaches a client is checked by its callback.
                CloseCtrlSessionCB(deviceId, serviceId, seed, type);
                break;
            case 2:
                // The profile holds the seed, its complement and the largest 32-bit value, so
                // values above 2147483647 are passed too.
                SetParameterCB(deviceId, serviceId, seed, type,
                               audio_parameter_profile{static_cast<uint32_t>(seed),
                                                       ~static_cast<uint32_t>(seed), 4294967295u});
                break;
            case 4:
                CloseDataSessionCB(deviceId, serviceId, seed, type);
                break;
            case 5:
                write(deviceId, serviceId, seed);
                break;
            default:
                // A read carries no session type, so reachability depends on the two ids and the
                // script text alone.
                read(deviceId, serviceId, seed, mode, idsPresent && onScript);
                break;
        }
    }

  private:
    // Gives 0 to n - 1, so n must not be 0.
    size_t pick(size_t n) { return mRandom() % n; }

    // Picks one of eight fixed lengths, among them 0 and both sides of 65536.
    uint32_t length() {
        static const uint32_t kLengths[] = {0, 1, 3, 4, 64, 4096, 65535, 65536};
        // The draw has one more outcome than the table has entries. With eight entries, 0 to 7
        // index the table and 8 selects a random length from 0 to 65536.
        const size_t i = pick(sizeof kLengths / sizeof kLengths[0] + 1);
        return i < sizeof kLengths / sizeof kLengths[0] ? kLengths[i]
                                                        : static_cast<uint32_t>(pick(65537));
    }

    void write(const char* deviceId, const char* serviceId, int32_t seed) {
        DeviceBuffer buffer(length());
        FillPattern(seed, buffer.bytes.get(), buffer.len);
        // One write in 16 passes a null pointer while the record still states the full length.
        uint8_t* data = pick(16) == 0 ? nullptr : buffer.bytes.get();
        WriteStreamBufferCB(deviceId, serviceId, seed, StreamRecord(seed, data, buffer.len));
        // The upcall may only read the buffer. The check also holds for the null case, where the
        // buffer was not handed over at all.
        if (FirstPatternMismatch(seed, buffer.bytes.get(), buffer.len) != buffer.len) {
            report("WriteStreamBufferCB", "changed the device's buffer");
        }
    }

    void read(const char* deviceId, const char* serviceId, int32_t seed, int mode, bool reachable) {
        DeviceBuffer buffer(length());
        for (uint32_t i = 0; i < buffer.len; ++i) {
            // The fill CheckRead expects in every byte the upcall did not write.
            buffer.bytes[i] = uint8_t(~PatternByte(seed, i));
        }
        const bool nullData = pick(16) == 0;
        const int result = ReadStreamBufferCB(
            deviceId, serviceId, seed,
            StreamRecord(seed, nullData ? nullptr : buffer.bytes.get(), buffer.len));
        // A null data pointer counts as not reachable, so the result must then be 0 and the buffer
        // unchanged.
        CheckRead(mMismatches, "ReadStreamBufferCB", result, seed, mode, reachable && !nullData,
                  buffer);
        if (result > 0) {
            ++mCounts.readsFilled;
        }
    }

    void report(const char* upcall, const std::string& what) {
        mMismatches.add("device thread " + std::to_string(mIndex) + ": " + upcall + " " + what);
    }

    static constexpr int kTypes[8] = {0, 1, 0, 1, 0, 1, 2, -1};
    // Odd texts the device may hand over; the requests must still be well formed.
    const std::vector<std::string> mDeviceIds = {
        "dev-1", "", "\xff\xfe\x80 not utf-8", std::string(300, 'd'), "quote\" back\\ nl\n",
    };

    int mIndex;
    std::mt19937 mRandom;
    Counts& mCounts;
    Mismatches& mMismatches;
    ThreadProgress& mProgress;
};

// Before C++17 a static constexpr array that is indexed at run time needs this definition outside
// the class to link.
constexpr int DeviceThread::kTypes[8];

struct PostCase {
    int32_t keyCode;
    std::string text;
    int32_t ret;
};

// Each of these has one result whatever the connection state is at the time.
std::vector<PostCase> PostCases() {
    // The members without the braces, so that each case can append its own type: adding 7 gives an
    // object with deviceId, serviceId and type 7.
    const std::string ids = R"("deviceId":"d1","serviceId":"s1")";
    return {
        {KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT, R"({"sessionId":3,"OptRet":0})", 0},
        {KEY_NOTIFY_SET_PARAMETER_RESULT, R"({"sessionId":4,"OptRet":0,"seqnum":9})", 0},
        {KEY_NOTIFY_OPEN_DATA_SESSION_RESULT, R"({"sessionId":5,"OptRet":-1})", 0},
        {KEY_INIT_REGISTER_SESSION, "{" + ids + R"(,"type":7})", 0},
        {KEY_UNINIT_REGISTER_SESSION, "{" + ids + R"(,"type":1})", 0},
        {40000, R"({"sessionId":3,"OptRet":0})", -8},
        {40006, "{}", -8},
        {INT32_MIN, "[]", -8},
        {KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT, "", -9},
        {KEY_NOTIFY_SET_PARAMETER_RESULT, R"({"sessionId":)", -9},
        {KEY_NOTIFY_OPEN_DATA_SESSION_RESULT, "17", -9},
        {KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT, R"({"sessionId":3})", -192001},
        {KEY_NOTIFY_SET_PARAMETER_RESULT, R"({"sessionId":null,"OptRet":0,"seqnum":1})", -192002},
        {KEY_NOTIFY_OPEN_DATA_SESSION_RESULT, R"({"sessionId":"3","OptRet":0})", -192003},
        {KEY_INIT_REGISTER_SESSION, R"({"deviceId":12,"serviceId":"s1","type":0})", -192004},
        {KEY_INIT_REGISTER_SESSION,
         R"({"deviceId":")" + std::string(129, 'd') + R"(","serviceId":"s1","type":0})", -3},
        {KEY_UNINIT_REGISTER_SESSION, "{" + ids + R"(,"type":2})", -7},
        {KEY_UNINIT_REGISTER_SESSION,
         R"({"deviceId":"d1","serviceId":")" + std::string(65, 's') + R"(","type":5})", -7},
    };
}

// A client that posts and is never registered.
void PostLoop(const ndk::SpAIBinder& service, int index, const std::atomic<bool>& stop,
              Counts& counts, const std::shared_ptr<Mismatches>& mismatches,
              ThreadProgress& progress) {
    // Built once per thread, because the cases allocate strings and the loop runs as fast as the
    // service answers.
    const std::vector<PostCase> cases = PostCases();
    StressClient client(mismatches);
    // A fixed seed per poster, so each one draws its own repeatable sequence of cases.
    std::mt19937 random(0xb0057 + index);
    while (!stop.load()) {
        const PostCase& c = cases[random() % cases.size()];
        progress.step("postMsg", c.keyCode);
        const OptResult result = client.post(service, c.keyCode, c.text);
        ++counts.posts;
        if (result.ret != c.ret) {
            // Two of the texts are over 60 characters because of their long ids, so the text is
            // cut for the report.
            mismatches->add("poster " + std::to_string(index) + ": postMsg(" +
                            std::to_string(c.keyCode) + ", " + c.text.substr(0, 60) + ") gave " +
                            std::to_string(result.ret) + ", expected " + std::to_string(c.ret));
        }
    }
    // Without this the watchdog would take the ended thread for a stalled one while the others are
    // still being joined.
    progress.finish();
}

// Registers a client, streams, drops it, registers another and kills it, registers again.
// Only this thread changes the registration, so while it streams it knows who is registered.
class Cycler {
  public:
    Cycler(const ndk::SpAIBinder& service, FakeDevice& device, Counts& counts,
           std::shared_ptr<Mismatches> mismatches, ThreadProgress& progress)
        : mService(service),
          mDevice(device),
          mCounts(counts),
          mMismatches(std::move(mismatches)),
          mProgress(progress) {}

    // The stop flag is read only between cycles. A started cycle therefore runs to its end and
    // leaves a live, registered client in last.
    void run(const std::atomic<bool>& stop) {
        while (!stop.load()) {
            cycle();
            ++mCounts.cycles;
            // The device's call record would grow without bound; the counts are in the hooks.
            mDevice.clearCalls();
        }
        mProgress.finish();
    }

    // The client still registered when the run ends.
    std::unique_ptr<StressClient> last;

  private:
    void cycle() {
        auto first = std::make_unique<StressClient>(mMismatches);
        // From the second cycle on, last is still registered here, so this registration replaces a
        // living client.
        enroll(*first, "register a client");
        if (last != nullptr) {
            // The replaced client is no longer watched: its death changes nothing.
            mProgress.step("kill the replaced client");
            last->kill();
            ++mCounts.deaths;
            drain();
            // Checked after the drain, when the death notice has been delivered and any effect on
            // the connection would show.
            check(Stores(*first) && CurrentDevice() != nullptr,
                  "death of a replaced client touched the connection");
        }
        stream(*first);
        mProgress.step("unregister");
        check(first->unregisterFrom(mService).ret == 0, "unregistration failed");
        ++mCounts.unregistrations;
        // The client is still alive here, so the callback must have gone through the
        // unregistration and not through a death.
        check(StoredCallback() == nullptr, "callback kept after unregistration");

        auto doomed = std::make_unique<StressClient>(mMismatches);
        enroll(*doomed, "register the client to kill");
        stream(*doomed);
        mProgress.step("kill the registered client");
        doomed->kill();
        ++mCounts.deaths;
        drain();
        check(StoredCallback() == nullptr && CurrentDevice() == nullptr,
              "death of the registered client left a callback or a device");

        // Every few cycles only: each of its clients is a process that the host keeps some
        // descriptors of after its death, and a long run must not run out of them.
        if (mCounts.cycles.load() % kCyclesPerStampede == 0) {
            // The registered client has just died, so the stampede starts with no callback and no
            // device, and can demand the same at its end.
            stampede();
        }

        last = std::make_unique<StressClient>(mMismatches);
        enroll(*last, "register again");
        stream(*last);

        // The client dies and its successor registers at once, while the old client's death
        // notice may still be under way: the successor keeps its callback and its device.
        auto successor = std::make_unique<StressClient>(mMismatches);
        mProgress.step("kill a client and register its successor at once");
        // There is no drain between this kill and the next registration: waiting for the notice
        // would remove the overlap this part is meant to produce.
        last->kill();
        ++mCounts.deaths;
        enroll(*successor, "register the successor");
        drain();
        check(Stores(*successor) && CurrentDevice() != nullptr,
              "the old client's death notice dropped its successor");
        stream(*successor);
        // Frees the killed client and leaves the successor registered for the next cycle to
        // replace.
        last = std::move(successor);
    }

    // Many clients register at once; each is told 0, posts a session registration that the
    // device refuses and dies. Every one of them was watched, so once all are dead nothing is
    // left, whatever the order of their steps.
    void stampede() {
        // The client threads report no steps, since only the churn thread may write its progress.
        // All their registrations, posts and deaths must therefore finish within kStall.
        mProgress.step("stampede: clients register at once and die");
        std::vector<std::unique_ptr<StressClient>> clients;
        for (int i = 0; i < kStampedeClients; ++i) {
            // All clients exist before the first thread starts. The threads hold references to
            // elements of this vector, which must not grow while they run.
            clients.push_back(std::make_unique<StressClient>(mMismatches));
        }
        // Set before any thread starts and cleared only after the drain, so the init hook accepts
        // -1 for as long as these clients can interfere with each other.
        mCounts.stampeding = true;
        std::vector<std::thread> threads;
        for (const auto& client : clients) {
            threads.emplace_back([this, &client] {
                const OptResult registered = client->registerWith(mService);
                ++mCounts.registrations;
                check(registered.ret == 0,
                      "stampede: registration gave " + std::to_string(registered.ret));
                // Refused while the device is open; 0 once the device has gone under it.
                const OptResult session =
                    client->post(mService, KEY_INIT_REGISTER_SESSION, kStampedeSession);
                check(session.ret == -3 || session.ret == 0,
                      "stampede: session registration gave " + std::to_string(session.ret));
                client->kill();
                ++mCounts.deaths;
            });
        }
        for (std::thread& thread : threads) {
            // The drain below covers the deaths of all clients only if every thread has made its
            // kill by then.
            thread.join();
        }
        drain();
        mCounts.stampeding = false;
        ++mCounts.stampedes;
        check(StoredCallback() == nullptr, "every client of a stampede died, a callback is left");
        check(CurrentDevice() == nullptr, "every client of a stampede died, the device is open");
    }

    // The step text must be a literal, as its pointer is kept. The check that the callback is
    // stored relies on no other thread registering, which is why stampede does not use this
    // method.
    void enroll(StressClient& client, const char* step) {
        mProgress.step(step);
        const OptResult result = client.registerWith(mService);
        ++mCounts.registrations;
        check(result.ret == 0, std::string(step) + ": ret " + std::to_string(result.ret));
        check(Stores(client), std::string(step) + ": callback not stored");
    }

    // Waits for the pending death notices, so that the checks after it see their effects.
    void drain() {
        mProgress.step("drain death notifications");
        check(binder_host::drainDeathNotifications(), "death notifications did not drain");
    }

    // With `client` registered and alive, every request must reach it intact.
    void stream(StressClient& client) {
        // The same seed serves every stream of one cycle: the fourth cycle, with 3 completed, uses
        // 12.
        const int32_t seed = static_cast<int32_t>(mCounts.cycles.load() * 4);  // seed % 4 == 0
        const std::string serviceId = ServiceIdFor(kReadFills, seed);
        DeviceBuffer out(4096);
        FillPattern(seed, out.bytes.get(), out.len);
        // Only writes under kCyclerDeviceId are counted here, so writes from the device threads to
        // the same client do not disturb the difference.
        const uint64_t writesBefore = client.tally().cyclerWrites.load();
        mProgress.step("stream write", seed);
        WriteStreamBufferCB(kCyclerDeviceId, serviceId.c_str(), seed,
                            StreamRecord(seed, out.bytes.get(), out.len));
        check(client.tally().cyclerWrites.load() == writesBefore + 1,
              "write did not reach the registered client");

        DeviceBuffer in(4096);
        for (uint32_t i = 0; i < in.len; ++i) {
            in.bytes[i] = uint8_t(~PatternByte(seed, i));
        }
        mProgress.step("stream read", seed);
        const int got = ReadStreamBufferCB(kCyclerDeviceId, serviceId.c_str(), seed,
                                           StreamRecord(seed, in.bytes.get(), in.len));
        // Stricter than CheckRead, which would let 0 pass: with the client registered and alive,
        // all 4096 bytes must arrive. CheckRead then compares the contents.
        check(got == static_cast<int>(in.len),
              "read from the registered client gave " + std::to_string(got));
        CheckRead(*mMismatches, "cycler", got, seed, kReadFills, true, in);

        mProgress.step("open session", seed);
        const int session =
            OpenCtrlSessionCB(kCyclerDeviceId, ServiceIdFor(kOpenGivesSession, seed).c_str(), 0);
        // Here -1 is a failure, unlike in the device threads, because the client is known to be
        // registered.
        check(session == seed,
              "open session on the registered client gave " + std::to_string(session));
    }

    void check(bool holds, const std::string& what) {
        if (!holds) {
            mMismatches->add("cycler: " + what);
        }
    }

    const ndk::SpAIBinder& mService;
    FakeDevice& mDevice;
    Counts& mCounts;
    std::shared_ptr<Mismatches> mMismatches;
    ThreadProgress& mProgress;
};

// Sets up the hooks, the service and the progress records, runs the threads for RunTime, then
// kills the last client and compares the counters. The counters and the mismatch list are declared
// before the device because its hooks refer to them.
TEST(ChurnStressTest, KeepsServingAndStaysConsistent) {
    // Millions of refusals would be logged; the checks here are on results, not lines.
    const int printed = host_log::setMinPrintPriority(ANDROID_LOG_SILENT);
    Counts counts;
    // Shared, because each client takes a reference to it for the faults its callback finds.
    auto mismatches = std::make_shared<Mismatches>();
    FakeDevice device;
    device.setSessionResult("register_session", "stampede", -1);
    device.setHook("open", [&](audio_remote_hw_device*) { ++counts.opens; });
    // The device also calls back from inside its own entry points: from a result a client
    // posted, and from its teardown, where no client may be reached any more.
    device.setHook("notify_set_parameter_result", [&](audio_remote_hw_device*) {
        ++counts.nestedUpcalls;
        // Another thread may raise the counter between the increment and this load. That does no
        // harm: seeds need not be unique, only the same in the request and in the check.
        const int32_t seed = static_cast<int32_t>(counts.nestedUpcalls.load());
        const int session =
            OpenCtrlSessionCB("in-notify", ServiceIdFor(kOpenGivesSession, seed).c_str(), 1);
        // Posters send this notification whether or not a client is registered, so -1 is a valid
        // answer.
        if (session != seed && session != -1) {
            mismatches->add("upcall inside a notification gave " + std::to_string(session));
        }
    });
    // The client that is registering is stored before the device starts, so it is reached
    // (but in a stampede, where another client's refusal or death may come first).
    device.setHook("init", [&](audio_remote_hw_device* dev) {
        ++counts.nestedUpcalls;
        const int32_t seed = static_cast<int32_t>(counts.nestedUpcalls.load());
        // Goes through the function pointer in the device record, whereas the other hooks call the
        // upcall functions directly.
        const int session =
            dev->open_ctrl_session_cb("in-init", ServiceIdFor(kOpenGivesSession, seed).c_str(), 0);
        if (session != seed && !(session == -1 && counts.stampeding.load())) {
            mismatches->add("upcall inside init gave " + std::to_string(session));
        }
    });
    // Both calls carry well-formed scripts that a client would answer with session 5 and with
    // data. Only -1 and 0 show that no client was reached.
    auto fromTeardown = [&](const char* entry) {
        ++counts.nestedUpcalls;
        const int session =
            OpenCtrlSessionCB("in-teardown", ServiceIdFor(kOpenGivesSession, 5).c_str(), 0);
        uint8_t byte = 0;
        const int read = ReadStreamBufferCB("in-teardown", ServiceIdFor(kReadFills, 4).c_str(), 4,
                                            StreamRecord(4, &byte, 1));
        if (session != -1 || read != 0) {
            mismatches->add(std::string("upcalls inside ") + entry + " reached a client");
        }
    };
    device.setHook("deinit", [&](audio_remote_hw_device*) {
        ++counts.deinits;
        fromTeardown("deinit");
    });
    device.setHook("close", [&](audio_remote_hw_device*) {
        ++counts.closes;
        fromTeardown("close");
    });

    CreateIAudioRemoteConnectDefault();
    const ndk::SpAIBinder service(AServiceManager_checkService(kInstance));
    ASSERT_NE(service.get(), nullptr);

    // Held through unique_ptr, so the references and raw pointers handed out by track stay valid
    // when the vector grows.
    std::vector<std::unique_ptr<ThreadProgress>> progress;
    std::vector<const ThreadProgress*> watched;
    auto track = [&](const std::string& name) -> ThreadProgress& {
        progress.push_back(std::make_unique<ThreadProgress>(name));
        watched.push_back(progress.back().get());
        return *progress.back();
    };
    std::vector<std::unique_ptr<DeviceThread>> deviceWork;
    for (int i = 0; i < kDeviceThreads; ++i) {
        // The device threads are tracked first, so progress[i] belongs to device thread i; the
        // thread bodies below rely on that when they call finish.
        deviceWork.push_back(std::make_unique<DeviceThread>(
            i, counts, *mismatches, track("device thread " + std::to_string(i))));
    }
    // Kept apart because the posters' records follow those of the device threads in progress, so
    // their index there is not i.
    std::vector<ThreadProgress*> posterProgress;
    for (int i = 0; i < kPostThreads; ++i) {
        posterProgress.push_back(&track("poster " + std::to_string(i)));
    }
    Cycler cycler(service, device, counts, mismatches, track("churn"));

    std::atomic<bool> stop{false};
    {
        // Takes a copy of the list, so every thread must be tracked before this line. The inner
        // block keeps the watchdog alive until all joins are done, which also covers a hang during
        // shutdown.
        Watchdog watchdog(watched, kStall);
        std::vector<std::thread> threads;
        for (int i = 0; i < kDeviceThreads; ++i) {
            threads.emplace_back([&, i] {
                while (!stop.load()) {
                    deviceWork[i]->once();
                }
                progress[i]->finish();
            });
        }
        for (int i = 0; i < kPostThreads; ++i) {
            threads.emplace_back(
                [&, i] { PostLoop(service, i, stop, counts, mismatches, *posterProgress[i]); });
        }
        threads.emplace_back([&] { cycler.run(stop); });
        std::this_thread::sleep_for(RunTime());
        // Each thread ends its current round first, so the joins may take as long as one full
        // churn cycle.
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    // The last client dies: nothing may stay behind.
    ASSERT_NE(cycler.last, nullptr);
    cycler.last->kill();
    ++counts.deaths;
    ASSERT_TRUE(binder_host::drainDeathNotifications());
    EXPECT_EQ(StoredCallback(), nullptr);
    EXPECT_EQ(CurrentDevice(), nullptr);
    EXPECT_TRUE(Eventually([&] { return device.openDevices() == 0; }))
        << device.openDevices() << " devices still open";
    // With neither client nor device left, even a well-formed upcall must be refused.
    EXPECT_EQ(OpenCtrlSessionCB("d", "s", 0), -1);
    EXPECT_EQ(counts.opens.load(), counts.closes.load()) << "every opened device closed once";
    EXPECT_EQ(counts.deinits.load(), counts.closes.load()) << "every close after a deinit";
    EXPECT_EQ(device.callsAfterClose(), 0);

    uint64_t upcalls = 0;
    std::printf("stress counts:\n");
    for (int i = 0; i < 7; ++i) {
        // Sums the device threads' calls only; the churn thread's are not in it, and those made by
        // the hooks are printed separately.
        upcalls += counts.upcalls[i].load();
        std::printf("  %-20s %llu\n", kUpcallNames[i],
                    static_cast<unsigned long long>(counts.upcalls[i].load()));
    }
    std::printf(
        "  upcalls %llu (sessions opened %llu, reads filled %llu, from inside the device %llu),\n"
        "  posts %llu, cycles %llu, stampedes %llu, registrations %llu, unregistrations %llu,\n"
        "  deaths %llu, devices opened %d\n",
        static_cast<unsigned long long>(upcalls),
        static_cast<unsigned long long>(counts.sessionsOpened.load()),
        static_cast<unsigned long long>(counts.readsFilled.load()),
        static_cast<unsigned long long>(counts.nestedUpcalls.load()),
        static_cast<unsigned long long>(counts.posts.load()),
        static_cast<unsigned long long>(counts.cycles.load()),
        static_cast<unsigned long long>(counts.stampedes.load()),
        static_cast<unsigned long long>(counts.registrations.load()),
        static_cast<unsigned long long>(counts.unregistrations.load()),
        static_cast<unsigned long long>(counts.deaths.load()), counts.opens.load());
    // Guards against a run that passes only because the churn thread completed no cycle.
    EXPECT_GT(counts.cycles.load(), 0u);
    EXPECT_EQ(mismatches->count(), 0u);
    // The list holds just the first few faults, so the total is checked on its own above.
    for (const std::string& what : mismatches->first()) {
        ADD_FAILURE() << what;
    }
    // The priority is a setting outside this test, so the earlier value is put back.
    host_log::setMinPrintPriority(printed);
}

}  // namespace
}  // namespace ar_test
