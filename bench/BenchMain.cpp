// ar_bench's own flag: --first_and_last=REGEX runs the matching benchmarks before and after the
// whole selection, in the same process, so a row that depends on what ran before shows it.
// Each of the three passes prints a report of its own.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

bool StartsWith(const char* arg, const char* prefix) {
    return std::strncmp(arg, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kProbe = "--first_and_last=";
    std::string probe;
    bool json = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (StartsWith(argv[i], kProbe)) {
            probe = argv[i] + std::strlen(kProbe);
            continue;
        }
        json = json || std::strcmp(argv[i], "--benchmark_format=json") == 0;
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    const std::string all = benchmark::GetBenchmarkFilter();
    const std::vector<std::string> passes =
        probe.empty() ? std::vector<std::string>{all} : std::vector<std::string>{probe, all, probe};
    for (const std::string& spec : passes) {
        // A reporter per pass: the library's default one does not survive a second run.
        std::unique_ptr<benchmark::BenchmarkReporter> reporter;
        if (json) {
            reporter = std::make_unique<benchmark::JSONReporter>();
        } else {
            reporter = std::make_unique<benchmark::ConsoleReporter>();
        }
        benchmark::RunSpecifiedBenchmarks(reporter.get(), spec);
    }
    benchmark::Shutdown();
    return 0;
}
