// The host's audioremote-client adds --trace: its side of every call as Chrome trace events,
// for audioremote-run --trace.
#include <memory>
#include <string>

#include <BuildOptions.h>
#include <toolkit/Options.h>
#include <trace/TraceWriter.h>

namespace audioremote {

namespace {

std::string& tracePath() {
    static auto* path = new std::string;
    return *path;
}

}  // namespace

void declareBuildOptions(toolkit::Options& parser) {
    parser.text("trace", &tracePath());
}

void printBuildOptions(std::ostream& out) {
    out << "  --trace FILE       write its side of every call as Chrome trace events\n";
}

void applyBuildOptions(ClientOptions* options, ClientExtras* extras) {
    if (tracePath().empty())
        return;
    auto trace = std::make_shared<arhost::TraceWriter>("audioremote-client");
    options->onCall = [trace](const ClientCall& call) {
        std::string name = call.method;
        if (call.code >= 0)
            name += " " + std::to_string(call.code);
        const int32_t thread = arhost::TraceWriter::currentThread();
        trace->nameThreadOnce(thread);
        trace->slice(name, "client", thread, call.begin, call.end);
    };
    extras->writeFiles = [trace](std::string* error) { return trace->write(tracePath(), error); };
    extras->outputs.emplace_back("--trace", tracePath());
}

}  // namespace audioremote
