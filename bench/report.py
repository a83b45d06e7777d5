#!/usr/bin/env python3
"""Turns ar_bench's JSON into the ratio table: each path against the baseline measured in the
same run, and against its target where it has one.

Every figure is the median over its repetitions, with the fastest and slowest beside it; a
ratio is median over median, and a target is judged on that ratio. A p99 figure is the median
of the repetitions' own p99 values. ar_bench may print several JSON documents (one per pass of
--first_and_last); the first and last passes are the order probe, the middle one the table."""

import argparse
import json
import re
import statistics
import sys

NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

SESSION_UPCALLS = [
    ("OpenCtrlSessionCB", "BM_Upcall_OpenCtrlSession", 0),
    ("CloseCtrlSessionCB", "BM_Upcall_CloseCtrlSession", 1),
    ("SetParameterCB", "BM_Upcall_SetParameter", 2),
    ("OpenDataSessionCB", "BM_Upcall_OpenDataSession", 0),
    ("CloseDataSessionCB", "BM_Upcall_CloseDataSession", 1),
]
CODEC_PATHS = [("open", "BM_Codec_Session", 0), ("close", "BM_Codec_Session", 1),
               ("setParameter", "BM_Codec_Session", 2), ("write", "BM_Codec_Stream", 3),
               ("read", "BM_Codec_Stream", 4)]
STREAM_SIZES = [(1920, "1920 B"), (65536, "64 KiB"), (1032192, "1 MiB")]
# Index in the bench's list of cases, label.
POST_CASES = [(0, "40001"), (1, "40002"), (2, "40003"), (3, "40004"), (4, "40005"),
              (5, "malformed"), (6, "valid 1 MiB"), (7, "malformed 1 MiB")]
LOG_MODES = [(0, "off"), (1, "default")]
COUNTERS = ("p50_us", "p99_us", "max_us", "misses", "calls", "p99_min_us", "p99_max_us",
            "growth_kib", "file_growth_kib", "rss_1k_kib", "rss_end_kib", "library",
            "device_interface", "client_interface", "client", "socket", "filled", "allocations",
            "page_faults")


class Figure:
    """A median with the range of the samples it came from."""

    def __init__(self, samples):
        self.samples = sorted(samples)
        self.median = statistics.median(self.samples)
        self.low = self.samples[0]
        self.high = self.samples[-1]


def documents(path):
    with open(path) as f:
        text = f.read()
    decoder = json.JSONDecoder()
    at = 0
    docs = []
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at >= len(text):
            return docs
        doc, at = decoder.raw_decode(text, at)
        docs.append(doc)


def load(doc):
    """Name -> {"time": Figure in ns, counter: Figure}, over the repetitions in one document."""
    samples = {}
    failed = set()
    for run in doc.get("benchmarks", []):
        if run.get("run_type") == "aggregate":
            continue
        # Names carry how they were timed ("/real_time", "/iterations:1"); the table does not.
        name = re.sub(r"/(iterations:\d+|repeats:\d+|real_time|manual_time)", "",
                      run.get("run_name", run["name"]))
        if run.get("error_occurred"):
            failed.add(name)
            continue
        entry = samples.setdefault(name, {})
        entry.setdefault("time", []).append(run["real_time"] * NS[run.get("time_unit", "ns")])
        for key in COUNTERS:
            if key in run:
                entry.setdefault(key, []).append(run[key])
    return {name: {k: Figure(v) for k, v in entry.items()}
            for name, entry in samples.items() if name not in failed}


def fmt_time(value):
    if value is None:
        return "-"
    if value >= 1e6:
        return "%.2f ms" % (value / 1e6)
    if value >= 1e3:
        return "%.2f us" % (value / 1e3)
    return "%.0f ns" % value


def unit_of(value):
    return fmt_time(value).split()[-1]


def fmt_bound(value, unit):
    """A range bound: without its unit when it has the median's."""
    text = fmt_time(value)
    return text.split()[0] if text.split()[-1] == unit else text.replace(" ", "")


def fmt_figure(figure, scale=1.0):
    if figure is None:
        return "-"
    unit = unit_of(figure.median * scale)
    return "%s (%s-%s)" % (fmt_time(figure.median * scale), fmt_bound(figure.low * scale, unit),
                           fmt_bound(figure.high * scale, unit))


class Table:
    def __init__(self, runs):
        self.runs = runs
        self.rows = []
        self.missing = []

    def get(self, name, key="time"):
        run = self.runs.get(name)
        if run is None or key not in run:
            self.missing.append(name)
            return None
        return run[key]

    def add(self, path, log, value, baseline, target, scale=1.0, value_text=None):
        ratio = value.median / baseline.median if value and baseline and baseline.median else None
        if target is None:
            status = "-"
        elif ratio is None:
            status = "no data"
        else:
            status = "met" if ratio <= target else "MISSED"
        self.rows.append([
            path, log, value_text or fmt_figure(value, scale), fmt_figure(baseline, scale),
            "-" if ratio is None else "%.2f" % ratio,
            "-" if target is None else "<= %g" % target, status
        ])

    def ratio_rows(self, path, measured, baseline, target, log_modes=LOG_MODES):
        base = self.get(baseline)
        for mode, label in log_modes:
            name = "%s/log:%d" % (measured, mode)
            if mode != 0 and name not in self.runs:
                continue
            # Targets are set with logging below warning off.
            self.add(path, label, self.get(name), base, target if mode == 0 else None)

    def print(self):
        header = ["path", "log", "median (min-max)", "baseline", "ratio", "target", ""]
        widths = [max(len(str(r[i])) for r in self.rows + [header]) for i in range(len(header))]
        print("  ".join("%-*s" % (w, h) for w, h in zip(widths, header)).rstrip())
        print("  ".join("-" * w for w in widths))
        for row in self.rows:
            print("  ".join("%-*s" % (w, c) for w, c in zip(widths, row)).rstrip())


def main_table(table, probes):
    table.add("empty call", "-", table.get("BM_EmptyCall"), table.get("BM_Raw_EmptyCall"), 1.3)
    for path, measured, codec in SESSION_UPCALLS:
        table.ratio_rows(path, measured, "BM_Baseline_Session/path:%d" % codec, 1.5)
    for direction, measured, baseline in [("WriteStreamBufferCB", "BM_WriteStream",
                                           "BM_Baseline_WriteStream"),
                                          ("ReadStreamBufferCB", "BM_ReadStream",
                                           "BM_Baseline_ReadStream")]:
        write = direction.startswith("Write")
        for size, label in STREAM_SIZES:
            target = 1.5 if write else (1.8 if size == 1920 else None)
            table.ratio_rows("%s %s" % (direction, label), "%s/bytes:%d" % (measured, size),
                             "%s/bytes:%d" % (baseline, size), target)
    # The transport alone carrying a buffer's bytes, to split a stream row's cost.
    for size, label in STREAM_SIZES:
        table.add("transport alone, %s" % label, "-", table.get("BM_TransportCall/bytes:%d" % size),
                  table.get("BM_Raw_Bytes/bytes:%d" % size), None)
    # The 64 KiB rows once more, run before and after everything else in the same process.
    for when, runs in probes:
        for direction, measured, baseline, target in [
            ("WriteStreamBufferCB", "BM_WriteStream", "BM_Baseline_WriteStream", 1.5),
            ("ReadStreamBufferCB", "BM_ReadStream", "BM_Baseline_ReadStream", None)
        ]:
            probe = Table(runs)
            value = probe.get("%s/bytes:65536/log:0" % measured)
            base = probe.get("%s/bytes:65536" % baseline)
            table.missing.extend(probe.missing)
            table.add("%s 64 KiB, run %s" % (direction, when), "off", value, base, target)
    for index, label in POST_CASES:
        table.ratio_rows("postMsg %s" % label, "BM_PostMsg/case:%d" % index,
                         "BM_Baseline_PostMsg/case:%d" % index, None)
    table.add("postMsg malformed 1 MiB / valid 1 MiB", "off", table.get("BM_PostMsg/case:7/log:0"),
              table.get("BM_PostMsg/case:6/log:0"), 1.2)

    # The library's JSON work next to the lean one, no transport.
    for label, bench, path in CODEC_PATHS:
        table.add("JSON only: %s" % label, "-", table.get("%s/path:%d/impl:1" % (bench, path)),
                  table.get("%s/path:%d/impl:0" % (bench, path)), 1.2)
    for index, label in POST_CASES:
        table.add("JSON only: postMsg %s" % label, "-",
                  table.get("BM_Codec_PostMsg/case:%d/impl:1" % index),
                  table.get("BM_Codec_PostMsg/case:%d/impl:0" % index), 1.2)

    for path, measured in [("registration with device load", "BM_RegisterWithLoad"),
                           ("client death with teardown", "BM_DeathWithTeardown")]:
        for mode, label in LOG_MODES:
            table.add(path, label, table.get("%s/log:%d" % (measured, mode)), None, None)

    # Latency: each set of device threads' p99 (and p50) against the single thread's p50. The
    # four threads' p99 is judged against the bare round trip taken in turn with a free hand-off,
    # the least any in-order lock can reach on this machine (the floor, shown beside it): at most
    # 1.2 times the floor's own ratio to its single thread.
    single = table.get("BM_StreamThreads/threads:1/log:0", "p50_us")
    raw_single = table.get("BM_Raw_TakingTurns/threads:1", "p50_us")
    raw_four = table.get("BM_Raw_TakingTurns/threads:4", "p99_us")
    floor = raw_four.median / raw_single.median if raw_four and raw_single and raw_single.median \
        else None
    for threads in (1, 2, 4):
        name = "BM_StreamThreads/threads:%d/log:0" % threads
        plural = "" if threads == 1 else "s"
        table.add("write 1920 B, %d thread%s: p50" % (threads, plural), "off",
                  table.get(name, "p50_us"), single, None, 1e3)
        target = round(1.2 * floor, 2) if threads == 4 and floor else None
        table.add("write 1920 B, %d thread%s: p99" % (threads, plural), "off",
                  table.get(name, "p99_us"), single, target, 1e3)
    table.add("raw round trip 1920 B, 4 threads in turn: p99 (floor)", "-", raw_four, raw_single,
              None, 1e3)
    # Throughput: the wall time of a whole set over its calls, against one thread's.
    one = table.get("BM_StreamThreads/threads:1/log:0")
    for threads in (2, 4):
        table.add("write 1920 B, %d threads: time per call" % threads, "off",
                  table.get("BM_StreamThreads/threads:%d/log:0" % threads), one, None)


def cadence(runs):
    """The cadence runs: one repetition each, its p99 the median of its windows' p99."""
    one = runs.get("BM_Cadence/streams:1")
    lines = []
    for streams in (1, 4, 16):
        run = runs.get("BM_Cadence/streams:%d" % streams)
        if run is None:
            lines.append("cadence, %d streams: no result" % streams)
            continue
        p99 = run["p99_us"].median
        ratio = p99 / one["p99_us"].median if one else None
        misses = int(run["misses"].median)
        verdict = ""
        if streams == 16:
            met = misses == 0 and ratio is not None and ratio <= 2.0
            verdict = " -> %s (0 misses, p99 <= 2x one stream's)" % ("met" if met else "MISSED")
        lines.append("cadence, %2d stream%s x 1920 B / 10 ms: %d calls, p50 %s, p99 %s "
                     "(windows %s-%s), max %s, p99 / 1 stream's %s, deadline misses %d%s" %
                     (streams, " " if streams == 1 else "s", int(run["calls"].median),
                      fmt_time(run["p50_us"].median * 1e3), fmt_time(p99 * 1e3),
                      fmt_time(run["p99_min_us"].median * 1e3),
                      fmt_time(run["p99_max_us"].median * 1e3),
                      fmt_time(run["max_us"].median * 1e3),
                      "-" if ratio is None else "%.2f" % ratio, misses, verdict))
    return lines


COPY_COLUMNS = [("library", "library"), ("device_interface", "its interface code"),
                ("client_interface", "client's interface code"), ("client", "client"),
                ("socket", "socket"), ("filled", "zero-filled"), ("allocations", "allocations"),
                ("page_faults", "page faults")]


def copies(path):
    """The copy counts: each path's bytes per call as multiples of the buffer's size."""
    runs = {}
    for doc in documents(path):
        runs.update(load(doc))
    rows = []
    for label, measured in [("WriteStreamBufferCB", "BM_Copies_WriteStream"),
                            ("ReadStreamBufferCB", "BM_Copies_ReadStream"),
                            ("raw round trip, write", "BM_Copies_RawWrite"),
                            ("raw round trip, read", "BM_Copies_RawRead")]:
        for size, size_label in STREAM_SIZES:
            run = runs.get("%s/bytes:%d" % (measured, size))
            if run is None:
                rows.append(["%s %s" % (label, size_label)] + ["-"] * len(COPY_COLUMNS))
                continue
            rows.append(["%s %s" % (label, size_label)] +
                        ["%.2f" % run[key].median if key in run else "-" for key, _ in COPY_COLUMNS])
    header = ["copies per call"] + [title for _, title in COPY_COLUMNS]
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    lines = ["  ".join("%-*s" % (w, h) for w, h in zip(widths, header)).rstrip(),
             "  ".join("-" * w for w in widths)]
    lines += ["  ".join("%-*s" % (w, c) for w, c in zip(widths, row)).rstrip() for row in rows]
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("json")
    parser.add_argument("--main-job-peak-kib", type=int)
    parser.add_argument("--copies", help="ar_copies' JSON: the copy counts per call")
    args = parser.parse_args()
    docs = [load(doc) for doc in documents(args.json)]
    if not docs:
        print("no benchmark output", file=sys.stderr)
        return 1
    # The probe passes around the main one, then any run of its own (the million upcalls).
    probes = []
    runs = {}
    if len(docs) >= 3:
        probes = [("first", docs[0]), ("last", docs[2])]
        runs.update(docs[1])
        for extra in docs[3:]:
            runs.update(extra)
    else:
        for doc in docs:
            runs.update(doc)
    table = Table(runs)
    main_table(table, probes)
    print()
    table.print()
    print()
    for line in cadence(runs):
        print(line)

    memory = [r for n, r in runs.items() if n.startswith("BM_MillionUpcalls")]
    for run in memory:
        growth = run["growth_kib"].median
        print("1,000,000 upcalls: resident %d KiB after the first 1,000, %d KiB at the end, "
              "growth %+d KiB -> %s" % (run["rss_1k_kib"].median, run["rss_end_kib"].median,
                                        growth, "met" if growth <= 0 else "MISSED"))
    if not memory:
        table.missing.append("BM_MillionUpcalls")
    if args.copies:
        print()
        for line in copies(args.copies):
            print(line)
    if args.main_job_peak_kib is not None:
        print("main job (audioremote-run): Maximum resident set size %d KiB" %
              args.main_job_peak_kib)
    if table.missing:
        print("\nno result for: " + ", ".join(sorted(set(table.missing))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
