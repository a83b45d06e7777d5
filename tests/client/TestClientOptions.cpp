// audioremote-test-client: the reference client program with the misbehaviours the process
// tests need, as a test double of the client: it refuses opens, posts results from inside the
// answers, or hangs inside a write as a stuck process would.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <BuildOptions.h>
#include <ReferenceClient.h>

namespace audioremote {

namespace {

struct Misbehaviour {
    int32_t refuseOpens = 0;
    bool postInsideAnswers = false;
    uint32_t hangAtWrite = 0;
};

Misbehaviour& misbehaviour() {
    static auto* m = new Misbehaviour;
    return *m;
}

class MisbehavingClient : public ReferenceClient {
  public:
    MisbehavingClient(ClientOptions options, Misbehaviour m)
        : ReferenceClient(std::move(options)), mHow(m) {}

  protected:
    OpenAnswer answerOpen(bool) override {
        OpenAnswer answer;
        answer.ret = mHow.refuseOpens;
        return answer;
    }
    void deliverResult(int32_t keyCode, std::string text) override {
        if (!mHow.postInsideAnswers) {
            ReferenceClient::deliverResult(keyCode, std::move(text));
            return;
        }
        const uint64_t asked = generation();
        notePosted(keyCode, text, post(keyCode, text), asked);
    }
    void beforeStreamCall(bool read, int32_t, uint32_t count) override {
        if (read || count != mHow.hangAtWrite)
            return;
        std::cout << "hanging" << std::endl;
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }

  private:
    const Misbehaviour mHow;
};

bool wholeNumber(const char* text, long long low, long long high, long long* out) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        return false;
    *out = value;
    return true;
}

}  // namespace

OptionTaken takeBuildOption(int argc, char** argv, int* i) {
    const std::string arg = argv[*i];
    Misbehaviour& m = misbehaviour();
    if (arg == "--post-inside-answers") {
        m.postInsideAnswers = true;
        return OptionTaken::Yes;
    }
    if (arg != "--refuse-opens" && arg != "--hang-at-write")
        return OptionTaken::NotMine;
    long long value = 0;
    if (*i + 1 >= argc)
        return OptionTaken::Bad;
    if (arg == "--refuse-opens") {
        if (!wholeNumber(argv[*i + 1], INT32_MIN, INT32_MAX, &value) || value == 0)
            return OptionTaken::Bad;
        m.refuseOpens = static_cast<int32_t>(value);
    } else {
        if (!wholeNumber(argv[*i + 1], 1, UINT32_MAX, &value))
            return OptionTaken::Bad;
        m.hangAtWrite = static_cast<uint32_t>(value);
    }
    ++*i;
    return OptionTaken::Yes;
}

void printBuildOptions(std::ostream& out) {
    out << "  --refuse-opens RET answer every open with RET (nonzero) and no session\n"
           "  --post-inside-answers  post each result from inside the answer to the request\n"
           "  --hang-at-write N  stop answering inside the N-th write, after printing\n"
           "                     \"hanging\" on stdout, as a stuck client would\n";
}

void applyBuildOptions(ClientOptions*, ClientExtras* extras) {
    const Misbehaviour m = misbehaviour();
    extras->make = [m](ClientOptions options) -> std::shared_ptr<ReferenceClient> {
        return ndk::SharedRefBase::make<MisbehavingClient>(std::move(options), m);
    };
}

}  // namespace audioremote
