#include "ScriptedMode.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/json.h>

#include "MessageCodes.h"
#include "ScriptedWire.h"

namespace audioremote {

using namespace VIR_AUDIO_REMOTE;  // the message codes

namespace {

using Clock = std::chrono::steady_clock;
using script::Figures;
using Answer = script::OpenAnswer;

constexpr int32_t kNotUnderstood = -22;

// Bytes per second of the stream the device set up: the read cadence. Formats follow the
// platform's audio format numbers; an unknown one counts as 16-bit.
uint64_t bytesPerSecond(uint32_t sampleRate, uint32_t channelMask, uint32_t audioFormat) {
    uint32_t sampleBytes = 2;
    switch (audioFormat) {
        case 2:
            sampleBytes = 1;
            break;
        case 3:
        case 4:
        case 5:
            sampleBytes = 4;
            break;
        case 6:
            sampleBytes = 3;
            break;
    }
    const size_t channels = std::max<size_t>(1, std::bitset<32>(channelMask).count());
    return uint64_t{sampleRate} * channels * sampleBytes;
}

int32_t sessionOf(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors) ||
        !value.isObject() || !value["sessionId"].isInt())
        return -1;
    return value["sessionId"].asInt();
}

// One line on stdout in one write, so that a line said from inside an upcall right before the
// process is killed is whole.
void sayRaw(const std::string& line) {
    const std::string whole = line + "\n";
    size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, whole.data() + done, whole.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// The checker's client: the reference client, with a conduct the script sets line by line.
class ScriptedClient {
  public:
    static std::shared_ptr<ScriptedClient> make(ClientOptions options) {
        auto script = std::make_shared<ScriptedClient>();
        // The script outlives every upcall (the process ends with _Exit), but the client's
        // conduct does not keep it alive.
        std::weak_ptr<ScriptedClient> weak = script;
        ClientConduct conduct;
        conduct.answerOpen = [weak](ReferenceClient&, bool control) {
            auto self = weak.lock();
            return self ? self->answerOpen(control) : OpenAnswer{};
        };
        conduct.deliverResult = [weak](ReferenceClient&, int32_t keyCode, std::string text) {
            if (auto self = weak.lock())
                self->deliverResult(keyCode, std::move(text));
        };
        conduct.beforeStreamCall = [weak](ReferenceClient&, bool read, int32_t sessionId,
                                          uint32_t count) {
            if (auto self = weak.lock())
                self->beforeStreamCall(read, sessionId, count);
        };
        conduct.afterRead = [weak](ReferenceClient&, int32_t sessionId, uint32_t len,
                                   std::vector<uint8_t>* data) {
            if (auto self = weak.lock())
                self->afterRead(sessionId, len, data);
        };
        script->mClient = ReferenceClient::create(std::move(options), std::move(conduct));
        return script;
    }

    int32_t connect() { return mClient->connect(); }
    int32_t registerSession() { return mClient->registerSession(); }
    int32_t unregisterSession(const std::string& serviceId) {
        return mClient->unregisterSession(serviceId);
    }

    void answerNextControlOpen(Answer answer) {
        std::lock_guard<std::mutex> lock(mMutex);
        mNextControl = answer;
    }

    void dieInsideNextStreamCall(bool reads) {
        std::lock_guard<std::mutex> lock(mMutex);
        mDieArmed = true;
        mDieInReads = reads;
        mDieFromSession = 0;
    }

    // Posts the results owed so far, then waits up to `wait` for the device to do more.
    void serve(std::chrono::milliseconds wait) {
        std::deque<std::pair<int32_t, std::string>> owed;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            owed.swap(mOwed);
        }
        for (const auto& result : owed) {
            const int32_t ret = mClient->post(result.first, result.second);
            std::lock_guard<std::mutex> lock(mMutex);
            mPosted++;
            if (ret != 0)
                mRefused++;
        }
        std::unique_lock<std::mutex> lock(mMutex);
        mActivity.wait_for(lock, wait, [this] { return !mOwed.empty(); });
    }

    Figures figures() const {
        const ClientStats s = mClient->stats();
        Figures f;
        f.controlOpens = s.controlOpens;
        f.dataOpens = s.dataOpens;
        f.refusedOpens = s.refusedOpens;
        f.parameterSets = s.parameterSets;
        f.closes = s.controlCloses + s.dataCloses;
        f.writes = s.writes;
        f.reads = s.reads;
        f.unknownRequests = s.unknownRequests;
        std::lock_guard<std::mutex> lock(mMutex);
        f.resultsPosted = mPosted;
        f.resultsRefused = mRefused;
        return f;
    }

  private:
    OpenAnswer answerOpen(bool control) {
        Answer how = Answer::Accept;
        if (control) {
            std::lock_guard<std::mutex> lock(mMutex);
            how = mNextControl;
            mNextControl = Answer::Accept;
        }
        OpenAnswer answer;
        if (how == Answer::Refuse)
            answer.ret = -1;
        else if (how == Answer::FailedResult)
            answer.resultRet = -1;
        return answer;
    }

    // Results wait for the checker's next serve, so that it decides when they arrive.
    void deliverResult(int32_t keyCode, std::string text) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mDieArmed && mDieFromSession == 0 && keyCode == KEY_NOTIFY_OPEN_DATA_SESSION_RESULT)
                mDieFromSession = sessionOf(text);
            mOwed.emplace_back(keyCode, std::move(text));
        }
        mActivity.notify_all();
    }

    void beforeStreamCall(bool read, int32_t sessionId, uint32_t /*count*/) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mDieArmed || mDieInReads != read || mDieFromSession <= 0 ||
                sessionId < mDieFromSession) {
                return;
            }
            mDieArmed = false;
        }
        // The upcall never gets its answer: the checker hears why, then the process is killed
        // as a crash would end it.
        Figures f = figures();
        f.dead = true;
        f.diedInsideUpcall = true;
        sayRaw("dying " + script::formatFigures(f));
        ::kill(::getpid(), SIGKILL);
        for (;;)
            ::pause();
    }

    // The device asked for len bytes: it gets exactly that many, what was written first,
    // silence after, and when its buffer is due at the cadence it set up: a remote end
    // delivers audio in real time.
    void afterRead(int32_t sessionId, uint32_t len, std::vector<uint8_t>* data) {
        data->resize(len, 0);
        const ClientStats s = mClient->stats();
        const uint64_t cadence = bytesPerSecond(static_cast<uint32_t>(s.lastSampleRate),
                                                static_cast<uint32_t>(s.lastChannelMask),
                                                static_cast<uint32_t>(s.lastAudioFormat));
        if (s.parameterSets == 0 || cadence == 0)
            return;
        Clock::time_point due;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            auto found = mPaced.find(sessionId);
            if (found == mPaced.end())
                found = mPaced.emplace(sessionId, Paced{Clock::now(), 0}).first;
            found->second.bytes += len;
            due = found->second.start +
                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                      static_cast<double>(found->second.bytes) / static_cast<double>(cadence)));
        }
        std::this_thread::sleep_until(due);
        mActivity.notify_all();
    }

    struct Paced {
        Clock::time_point start;
        uint64_t bytes = 0;
    };

    std::shared_ptr<ReferenceClient> mClient;
    mutable std::mutex mMutex;
    std::condition_variable mActivity;
    Answer mNextControl = Answer::Accept;
    std::deque<std::pair<int32_t, std::string>> mOwed;
    uint32_t mPosted = 0;
    uint32_t mRefused = 0;
    bool mDieArmed = false;
    bool mDieInReads = true;
    int32_t mDieFromSession = 0;
    std::map<int32_t, Paced> mPaced;
};

// The word after the command, and the rest of the line.
std::string argumentOf(const std::string& line) {
    const size_t space = line.find(' ');
    return space == std::string::npos ? "" : line.substr(space + 1);
}

}  // namespace

int runScripted(ClientOptions options) {
    std::shared_ptr<ScriptedClient> client;
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::string command = line.substr(0, line.find(' '));
        const std::string argument = argumentOf(line);
        int32_t ret = 0;
        if (command == "connect") {
            if (!client) {
                options.serviceTimeout = std::chrono::milliseconds(std::atoi(argument.c_str()));
                client = ScriptedClient::make(options);
            }
            ret = client->connect();
        } else if (!client) {
            ret = kClientNoService;
        } else if (command == "register") {
            ret = client->registerSession();
        } else if (command == "unregister") {
            ret = client->unregisterSession(argument);
        } else if (command == "answer-next-control-open") {
            Answer answer;
            ret = script::parseOpenAnswer(argument, &answer) ? 0 : kNotUnderstood;
            if (ret == 0)
                client->answerNextControlOpen(answer);
        } else if (command == "die-inside-next-stream-call") {
            client->dieInsideNextStreamCall(argument == "read");
        } else if (command == "serve") {
            client->serve(std::chrono::milliseconds(std::atoi(argument.c_str())));
        } else {
            ret = kNotUnderstood;
        }
        sayRaw("answer " + std::to_string(ret) + " " +
               script::formatFigures(client ? client->figures() : Figures{}));
    }
    // The checker is done with the client, or gone. No exit handlers: binder threads still run.
    std::_Exit(0);
}

}  // namespace audioremote
