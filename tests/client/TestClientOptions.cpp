// audioremote-test-client: the reference client program with the misbehaviours the process
// tests need, as a test double of the client: it refuses opens, posts results from inside the
// answers, or hangs inside a write as a stuck process would.
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <BuildOptions.h>
#include <ReferenceClient.h>
#include <toolkit/Numbers.h>
#include <toolkit/Options.h>

namespace audioremote {

namespace {

// Adds options to the client program that make it misbehave on request. The three hooks at the end
// work in order: declareBuildOptions ties the options to one shared Misbehaviour, parsing fills
// it, and applyBuildOptions copies it into a factory that creates a MisbehavingClient. That class
// overrides steps of ReferenceClient and consults its own constant copy.
struct Misbehaviour {
    int32_t refuseOpens = 0;
    bool postInsideAnswers = false;
    uint32_t hangAtWrite = 0;
};

// Allocated once and never freed, so the references the option parser keeps stay valid until the
// process ends.
Misbehaviour& misbehaviour() {
    static auto* m = new Misbehaviour;
    return *m;
}

// The reference client with the misbehaviours in its conduct.
ClientConduct misbehaving(const Misbehaviour how) {
    ClientConduct conduct;
    conduct.answerOpen = [how](ReferenceClient&, bool) {
        OpenAnswer answer;
        answer.ret = how.refuseOpens;
        return answer;
    };
    if (how.postInsideAnswers) {
        conduct.deliverResult = [](ReferenceClient& client, int32_t keyCode, std::string text) {
            client.postResult(keyCode, text);
        };
    }
    conduct.beforeStreamCall = [how](ReferenceClient&, bool read, int32_t, uint32_t count) {
        if (read || count != how.hangAtWrite)
            return;
        std::cout << "hanging" << std::endl;
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    };
    return conduct;
}

}  // namespace

void declareBuildOptions(toolkit::Options& parser) {
    Misbehaviour& m = misbehaviour();
    parser.flag("post-inside-answers", &m.postInsideAnswers);
    parser.value("refuse-opens", "a non-zero ret", [&m](const char* text) {
        int64_t ret = 0;
        // Zero is rejected because it is the value for not refusing; the range makes the later
        // cast lossless.
        if (!toolkit::parseInteger(text, INT32_MIN, INT32_MAX, &ret) || ret == 0)
            return false;
        m.refuseOpens = static_cast<int32_t>(ret);
        return true;
    });
    // Starts at 1, which leaves 0 to mean that the option was not given.
    parser.integer("hang-at-write", 1u, UINT32_MAX, &m.hangAtWrite);
}

void printBuildOptions(std::ostream& out) {
    out << "  --refuse-opens RET answer every open with RET (nonzero) and no session\n"
           "  --post-inside-answers  post each result from inside the answer to the request\n"
           "  --hang-at-write N  stop answering inside the N-th write, after printing\n"
           "                     \"hanging\" on stdout, as a stuck client would\n";
}

void applyBuildOptions(ClientOptions*, ClientExtras* extras) {
    const Misbehaviour m = misbehaviour();
    extras->make = [m](ClientOptions options) {
        return ReferenceClient::create(std::move(options), misbehaving(m));
    };
}

}  // namespace audioremote
