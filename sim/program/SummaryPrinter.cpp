/*
 * Turns the Summary of a run into the text report, one labelled line per topic. Small helpers
 * render numbers and flags as text, and printSummary picks the lines by how far the run got. A
 * service that was not published ends the report early, the device's figures need the simulated
 * device, and the process and teardown lines differ between one and two processes. Failure lines
 * and the result come last.
 */
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <string>

#include <program/EndToEnd.h>
#include <program/ServiceHost.h>

namespace arhost {

namespace {

// Lets the compiler check the arguments, from the second on, against the format string in the
// first.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // Holds 511 characters and the terminating null; vsnprintf cuts what is longer. The return
    // copies the text into a string, so nothing points at this local array afterwards.
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

double micros(uint64_t ns) {
    return static_cast<double>(ns) / 1000.0;
}

// Takes KiB: 1536 gives "1.5 MiB".
std::string mebibytes(long kib) {
    return format("%.1f MiB", static_cast<double>(kib) / 1024.0);
}

const char* yesNo(bool b) {
    return b ? "yes" : "no";
}

}  // namespace

void printSummary(std::ostream& out, const Summary& s) {
    const auto& d = s.device;
    const auto& c = s.client;
    // Pads the label to 16 columns so that the texts line up; a longer label would push its own
    // text to the right.
    auto line = [&out](const char* label, const std::string& text) {
        out << format("%-16s %s\n", label, text.c_str());
    };
    out << "== summary ==\n";
    line("service", format("%s from %s: %s", ServiceHost::kServiceInstance, s.libraryPath.c_str(),
                           s.serviceUp ? "published" : "not published"));
    // The fields below stay unprinted in this case, and the result is FAILED even if the failure
    // list is empty.
    if (!s.serviceUp) {
        for (const auto& failure : s.failures)
            line("failure", failure);
        line("result", "FAILED");
        return;
    }
    line("mode", format("%s, %s, %u stream%s", s.twoProcesses ? "two processes" : "one process",
                        s.cadence ? "at cadence (one 1920-byte buffer every 10 ms per stream)"
                                  : "back to back",
                        s.streams, s.streams == 1 ? "" : "s"));
    if (s.twoProcesses) {
        // The strings mebibytes returns are temporaries that live until this whole statement ends,
        // so their c_str() pointers still hold while format reads them. A client peak of 0 is
        // printed as unknown.
        line("processes",
             format("service host pid %d peak RSS %s, client pid %d peak RSS %s",
                    static_cast<int>(s.hostPid), mebibytes(s.hostPeakRssKb).c_str(),
                    static_cast<int>(s.clientPid),
                    s.clientPeakRssKb > 0 ? mebibytes(s.clientPeakRssKb).c_str() : "unknown"));
    } else {
        line("processes", format("one, pid %d peak RSS %s (the client is simulated inside it)",
                                 static_cast<int>(s.hostPid), mebibytes(s.hostPeakRssKb).c_str()));
    }
    line("client", format("callback registration ret %d, session registration ret %d",
                          s.registerRet, s.sessionRet));
    if (s.simulatedDevice) {
        line("sessions", format("control opened %u closed %u, data opened %u closed %u, "
                                "parameters set %u",
                                d.ctrl_opened, d.ctrl_closed, d.data_opened, d.data_closed,
                                d.params_acknowledged));
        // Matched buffers and deadline misses are set against all streams together: 100 buffers on
        // 4 streams make 400.
        const uint32_t total = s.buffers * s.streams;
        line("stream", format("%u buffers of %u bytes per stream: written %" PRIu64
                              " bytes, read %" PRIu64 " bytes",
                              s.buffers, SIM_DEVICE_BUFFER_BYTES, d.bytes_written, d.bytes_read));
        line("loopback",
             format("%s (%u of %u buffers byte for byte)",
                    s.loopbackMatched() ? "match" : "MISMATCH", d.buffers_matched, total));
        for (const StreamResult& r : s.stream.streams) {
            // Both counts must be full: 99 reads that all matched, out of 100 buffers, are still a
            // MISMATCH.
            const bool same = r.matched == s.buffers && r.read == s.buffers;
            line("  per stream",
                 format("%s: %s (%u of %u buffers byte for byte)", r.serviceId.c_str(),
                        same ? "match" : "MISMATCH", r.matched, s.buffers));
        }
        // Only reads paired with their write count as round trips, so this number can be lower
        // than the total.
        line("round trip",
             format("p50 %.1f us, p99 %.1f us, max %.1f us over %u buffers (write start to read "
                    "end)",
                    micros(s.stream.p50Ns), micros(s.stream.p99Ns), micros(s.stream.maxNs),
                    s.stream.roundTrips));
        line("deadline misses", format("%u of %u buffers (a write or read that took over 10 ms)",
                                       s.stream.deadlineMisses, total));
        line("upcall latency", format("p50 %.1f us, p99 %.1f us, max %.1f us over %u upcalls",
                                      micros(d.latency_p50_ns), micros(d.latency_p99_ns),
                                      micros(d.latency_max_ns), d.upcalls));
    } else {
        line("device", "not the simulated device: no device-side figures");
    }
    line("client saw",
         format("opens %u+%u (refused %u), closes %u+%u, parameters %u, "
                "%" PRIu64 " bytes in, %" PRIu64 " bytes out, posts %u (failed %u)",
                c.controlOpens, c.dataOpens, c.refusedOpens, c.controlCloses, c.dataCloses,
                c.parameterSets, c.bytesReceived, c.bytesReturned, c.postsSent, c.postsFailed));
    if (s.twoProcesses) {
        // Yes takes exactly one deinit and one close; 0 and 2 both print no.
        line("teardown",
             format("client process %s; the service saw its death %s, device deinit %s, "
                    "closed %s",
                    s.clientKilled ? "killed by SIGKILL" : "NOT killed", yesNo(s.deathSeen),
                    yesNo(s.deviceDeinits == 1), yesNo(s.deviceCloses == 1)));
    } else {
        line("teardown", format("client killed; callback released %s, device deinit %s, closed %s",
                                yesNo(s.callbackReleased), yesNo(s.deviceDeinits == 1),
                                yesNo(s.deviceCloses == 1)));
    }
    if (!s.wavWritten.empty())
        line("wav", s.wavWritten);
    if (!s.traceWritten.empty())
        line("trace", s.traceWritten);
    for (const auto& failure : s.failures)
        line("failure", failure);
    // ok() only asks whether the failure list is empty, so OK never follows a failure line.
    line("result", s.ok() ? "OK" : "FAILED");
}

}  // namespace arhost
