// audioremote-client: the sample client as a process of its own. Finds the service through the
// service manager of the host process, registers its callback and a session, answers the
// device for a while, then ends.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <client/SampleClient.h>
#include <program/WavWriter.h>

namespace {

// The stream is a parameter because --help prints to stdout and a bad option prints to stderr.
void usage(std::ostream& out) {
    out << "usage: audioremote-client [--seconds N] [--wav FILE] [--refuse-opens RET]\n"
           "                          [--service NAME] [--hang-at-write N]\n"
           "                          [--post-inside-answers] [--sessions N]\n"
           "\n"
           "Connects to the service that audioremote-host serves, registers its callback and\n"
           "a session, and answers the device: opens get new session ids, written audio comes\n"
           "back to the reads. After N seconds it prints its counts on stdout and ends.\n"
           "\n"
           "  --seconds N        how long to stay connected (default 2; fractions allowed)\n"
           "  --wav FILE         write the audio it received as a WAV file\n"
           "  --refuse-opens RET answer every open with RET (nonzero) and no session\n"
           "  --service NAME     the instance to look up (default\n"
           "                     vendor.qarvo.hardware.audioremote.IAudioRemoteConnect/default)\n"
           "  --sessions N       register N sessions (1 to 4, service ids <id>-1 ...), so that\n"
           "                     as many device threads stream at once; unregister them at the "
           "end\n"
           "  --post-inside-answers  post each result from inside the answer to the request\n"
           "  --hang-at-write N  stop answering inside the N-th write, after printing\n"
           "                     \"hanging\" on stdout, as a stuck client would\n"
           "  --help             this text\n";
}

// Accepts text only when the whole of it is one number from low to high, both included. On failure
// out keeps its old value, so the caller's default is not disturbed.
bool parseNumber(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    // strtod reports overflow through errno but never clears it, so it is zeroed first; 1e400 is
    // then refused.
    errno = 0;
    const double value = std::strtod(text, &end);
    // end == text means no number was found, and a character left over refuses "2x". Written as
    // !(value >= low), the test also refuses NaN, for which such comparisons are false.
    if (errno != 0 || end == text || *end != '\0' || !(value >= low) || value > high)
        return false;
    *out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    arhost::SampleClientOptions options;
    options.thisProcess = true;
    double seconds = 2;
    int sessions = 1;
    double number = 0;
    std::string wavPath;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Guards argv[i + 1] below. An option that lacks its value, or whose value fails its
        // check, matches no branch and falls through to the error at the end. Branches that take a
        // value step i past it, or it would be read as the next option.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else if (arg == "--seconds" && hasValue && parseNumber(argv[i + 1], 0, 3600, &seconds)) {
            ++i;
        } else if (arg == "--wav" && hasValue) {
            wavPath = argv[++i];
        } else if (arg == "--refuse-opens" && hasValue &&
                   parseNumber(argv[i + 1], INT32_MIN, INT32_MAX, &number) && number != 0) {
            options.refuseOpens = static_cast<int32_t>(number);
            ++i;
        } else if (arg == "--sessions" && hasValue && parseNumber(argv[i + 1], 1, 4, &number)) {
            sessions = static_cast<int>(number);
            ++i;
        } else if (arg == "--post-inside-answers") {
            options.postInsideAnswers = true;
        } else if (arg == "--service" && hasValue) {
            options.serviceInstance = argv[++i];
        } else if (arg == "--hang-at-write" && hasValue &&
                   parseNumber(argv[i + 1], 1, UINT32_MAX, &number)) {
            options.hangAtWrite = static_cast<uint32_t>(number);
            ++i;
        } else {
            std::cerr << "audioremote-client: unknown, incomplete or out-of-range option " << arg
                      << "\n";
            usage(std::cerr);
            return 2;
        }
    }
    // std::endl flushes; on a pipe the word could otherwise stay in the buffer while the process
    // hangs.
    options.onHang = [] { std::cout << "hanging" << std::endl; };

    std::shared_ptr<arhost::SampleClient> client = arhost::SampleClient::create(options);
    const int32_t registered = client->connect();
    if (registered != 0) {
        std::cerr << "audioremote-client: registration answered " << registered << "\n";
        return 1;
    }
    std::vector<std::string> serviceIds;
    // One session keeps the plain id; with the id "mic", three sessions would get mic-1, mic-2 and
    // mic-3.
    for (int i = 1; i <= sessions; ++i)
        serviceIds.push_back(sessions == 1 ? options.serviceId
                                           : options.serviceId + "-" + std::to_string(i));
    for (const std::string& serviceId : serviceIds) {
        const int32_t session = client->registerSession(serviceId);
        // The first refusal ends the program, so "registered" below means that every session was
        // accepted.
        if (session != 0) {
            std::cerr << "audioremote-client: session registration answered " << session << "\n";
            return 1;
        }
    }
    std::cout << "registered" << std::endl;
    // The main thread does nothing but wait here; the device's requests are answered on other
    // threads.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Comes before the counts are taken, to give late posts a bounded time, five seconds, to show
    // up in them.
    client->waitForPosts(std::chrono::seconds(5));
    int unregisterFailures = 0;
    // A single session is not unregistered but left to the end of the process. Failures are
    // counted rather than returned at once, so each id gets its turn and the exit status tells of
    // them at the end.
    if (sessions > 1) {
        for (const std::string& serviceId : serviceIds)
            unregisterFailures += client->unregisterSession(serviceId) != 0 ? 1 : 0;
    }

    const arhost::SampleClientStats stats = client->stats();
    // The std::endl matters: std::_Exit at the end need not flush any stream, so counts still in a
    // buffer could be lost.
    std::cout << "writes " << stats.writes << " reads " << stats.reads << " bytes received "
              << stats.bytesReceived << " bytes returned " << stats.bytesReturned << " posts "
              << stats.postsSent << " failed posts " << stats.postsFailed << std::endl;
    if (!wavPath.empty()) {
        std::string error;
        if (!arhost::writeWav(wavPath, client->receivedBytes(), arhost::PcmFormat{}, &error)) {
            std::cerr << "audioremote-client: " << error << "\n";
            return 1;
        }
    }
    // The process ends here; the service sees its death as for any other client.
    std::_Exit(stats.postsFailed == 0 && unregisterFailures == 0 ? 0 : 1);
}
