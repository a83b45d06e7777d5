#!/usr/bin/env python3
"""Turns ar_bench's JSON into the ratio table: each path against the baseline measured in the
same run, and against its target where it has one."""

import argparse
import json
import re
import sys

NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

SESSION_UPCALLS = [
    ("OpenCtrlSessionCB", "BM_Upcall_OpenCtrlSession", "BM_Codec_OpenSession"),
    ("CloseCtrlSessionCB", "BM_Upcall_CloseCtrlSession", "BM_Codec_CloseSession"),
    ("SetParameterCB", "BM_Upcall_SetParameter", "BM_Codec_SetParameter"),
    ("OpenDataSessionCB", "BM_Upcall_OpenDataSession", "BM_Codec_OpenSession"),
    ("CloseDataSessionCB", "BM_Upcall_CloseDataSession", "BM_Codec_CloseSession"),
]
STREAM_SIZES = [1920, 7680, 65536]
POST_KEYS = [(40001, "40001"), (40002, "40002"), (40003, "40003"), (40004, "40004"),
             (40005, "40005"), (0, "malformed")]
LOG_MODES = [(0, "off"), (1, "default")]


def load(path):
    """Each benchmark's fastest repetition: load on a shared machine only ever adds time, so the
    minimum is the figure that repeats between runs. Counters are taken the same way."""
    with open(path) as f:
        doc = json.load(f)
    runs = {}
    for run in doc.get("benchmarks", []):
        if run.get("run_type") == "aggregate":
            continue
        # Names carry how they were timed ("/real_time", "/iterations:1"); the table does not.
        name = re.sub(r"/(iterations:\d+|repeats:\d+|real_time|manual_time)", "",
                      run.get("run_name", run["name"]))
        best = runs.get(name)
        if best is None:
            runs[name] = dict(run)
            continue
        for key, value in run.items():
            if key in ("real_time", "cpu_time", "p50_us", "p99_us", "max_us"):
                best[key] = min(best[key], value)
    return runs


def ns(run):
    return run["real_time"] * NS[run.get("time_unit", "ns")]


def fmt_time(value):
    if value is None:
        return "-"
    if value >= 1e6:
        return "%.2f ms" % (value / 1e6)
    if value >= 1e3:
        return "%.2f us" % (value / 1e3)
    return "%.0f ns" % value


class Table:
    def __init__(self):
        self.rows = []
        self.missing = []

    def time(self, runs, name):
        run = runs.get(name)
        if run is None or run.get("error_occurred"):
            self.missing.append(name)
            return None
        return ns(run)

    def add(self, path, log, value, baseline, ratio, target, shown=None):
        if ratio is None or target is None:
            status = "-" if target is None else "no data"
        else:
            status = "met" if ratio <= target else "MISSED"
        self.rows.append([
            path, log, shown if shown is not None else fmt_time(value), fmt_time(baseline),
            "-" if ratio is None else "%.2f" % ratio,
            "-" if target is None else "<= %.1f" % target, status
        ])

    def ratio_row(self, runs, path, measured, baseline, target):
        base = self.time(runs, baseline)
        for mode, label in LOG_MODES:
            value = self.time(runs, "%s/log:%d" % (measured, mode))
            ratio = value / base if value is not None and base else None
            # Targets are set with logging below warning off.
            self.add(path, label, value, base, ratio, target if mode == 0 else None)

    def print(self):
        header = ["path", "log", "time/op", "baseline", "ratio", "target", ""]
        widths = [max(len(str(r[i])) for r in self.rows + [header]) for i in range(len(header))]
        line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, header))
        print(line.rstrip())
        print("  ".join("-" * w for w in widths))
        for row in self.rows:
            print("  ".join("%-*s" % (w, c) for w, c in zip(widths, row)).rstrip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("json")
    parser.add_argument("--main-job-peak-kib", type=int)
    args = parser.parse_args()
    runs = load(args.json)
    table = Table()

    for path, measured, baseline in SESSION_UPCALLS:
        table.ratio_row(runs, path, measured, baseline, 1.5)
    for direction, measured, baseline in [("WriteStreamBufferCB", "BM_WriteStream",
                                           "BM_Codec_WriteStream"),
                                          ("ReadStreamBufferCB", "BM_ReadStream",
                                           "BM_Codec_ReadStream")]:
        for size in STREAM_SIZES:
            table.ratio_row(runs, "%s %d B" % (direction, size), "%s/bytes:%d" % (measured, size),
                            "%s/bytes:%d" % (baseline, size), 2.0 if size == 1920 else None)
    for key, label in POST_KEYS:
        table.ratio_row(runs, "postMsg %s" % label, "BM_PostMsg/key:%d" % key,
                        "BM_Codec_PostMsg/key:%d" % key, None)
    for path, measured in [("registration with device load", "BM_RegisterWithLoad"),
                           ("client death with teardown", "BM_DeathWithTeardown")]:
        for mode, label in LOG_MODES:
            table.add(path, label, table.time(runs, "%s/log:%d" % (measured, mode)), None, None,
                      None)

    # Latency: p99 of each set of device threads against the single thread's median, which is
    # the baseline column of these rows.
    for mode, label in LOG_MODES:
        single = runs.get("BM_StreamThreads/threads:1/log:%d" % mode)
        median = single.get("p50_us") * 1e3 if single else None
        for threads in (1, 2, 4):
            run = runs.get("BM_StreamThreads/threads:%d/log:%d" % (threads, mode))
            if run is None:
                table.missing.append("BM_StreamThreads threads:%d log:%d" % (threads, mode))
                continue
            p99 = run["p99_us"] * 1e3
            ratio = p99 / median if median else None
            table.add("write 1920 B, %d thread%s: p99 (p50 %s)" %
                      (threads, "" if threads == 1 else "s", fmt_time(run["p50_us"] * 1e3)),
                      label, p99, median, ratio, 5.0 if threads == 4 and mode == 0 else None)

    print()
    table.print()

    memory = [r for n, r in runs.items() if n.startswith("BM_MillionUpcalls")]
    print()
    for run in memory:
        growth = run["growth_kib"]
        print("1,000,000 upcalls: resident %d KiB after the first 1,000, %d KiB at the end, "
              "growth %+d KiB -> %s" % (run["rss_1k_kib"], run["rss_end_kib"], growth,
                                        "met" if growth <= 0 else "MISSED"))
    if not memory:
        table.missing.append("BM_MillionUpcalls")
    if args.main_job_peak_kib is not None:
        print("main job (audioremote-run): Maximum resident set size %d KiB" %
              args.main_job_peak_kib)
    if table.missing:
        print("\nno result for: " + ", ".join(sorted(set(table.missing))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
