#!/usr/bin/env python3
"""Instructions and heap allocations per call of every path, by party.

Instructions: each path's library side and its lean baseline run under callgrind, once with N
calls and once with 2N, collecting only inside the path's own function (ar_count --list names
it); one call is the difference over N. Every function's instructions belong to the party whose
object holds it; what the C and C++ runtimes execute (malloc, memcpy, std::string, ...) belongs
to the party that called them.

Allocations: ar_count_allocations counts every allocation by the party whose code asked for it;
one call is again the difference of the 2N and the N runs over N.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

# Objects whose code works for its caller: their instructions count for the calling party.
RUNTIMES = ("libc.so", "libstdc++", "libm.so", "libgcc_s", "ld-linux", "vgpreload", "???")
# Template code of the standard library, wherever the linker put it, is also its caller's.
STANDARD_TEMPLATE = re.compile(r"^(?:[^(]* )?(?:std|__gnu_cxx)::")
# (party, start of the object's file name)
PARTIES = (
    ("library", "audioremote.connect.default-impl"),
    ("lean", "libar_lean"),
    ("jsoncpp", "libjsoncpp"),
    ("interface", "libvendor.qarvo.hardware.audioremote-V1-ndk"),
    ("transport", "libbinder_ndk"),
    ("logger", "liblog"),
    ("loader", "libhardware"),
    ("bench", "ar_count"),
)
# What the library itself spends: its code, the jsoncpp and logger calls it makes.
LIBRARY_PARTS = ("library", "jsoncpp", "logger")
LEAN_PARTS = ("lean", "jsoncpp")

# The settings that change what an instruction count means, pinned for every run. The C
# library's copy, fill and string functions are held to their baseline x86-64 (SSE2) forms, so
# that a copy costs the same count on every machine: a CPU's own forms differ by up to ten
# times (rep movsb counts one instruction a byte). The watchdog's period is long so that its
# thread never wakes during a run.
_CPU_FEATURES_OFF = ("AVX", "AVX2", "AVX512F", "AVX512VL", "AVX512BW", "AVX512DQ", "AVX512CD",
                     "ERMS", "FSRM", "SSSE3", "SSE4_1", "SSE4_2", "BMI1", "BMI2", "LZCNT",
                     "POPCNT", "MOVBE", "FMA", "FMA4", "AVX_Fast_Unaligned_Load")
_NEVER = "0x7fffffffffff"
PINNED_ENVIRONMENT = {
    "PATH": "/usr/bin:/bin",
    "LC_ALL": "C",
    "AUDIOREMOTE_CLIENT_CALL_WATCHDOG_MS": "3600000",
    "GLIBC_TUNABLES": ":".join((
        "glibc.cpu.hwcaps=" + ",".join("-" + f for f in _CPU_FEATURES_OFF),
        "glibc.cpu.x86_non_temporal_threshold=" + _NEVER,
        "glibc.cpu.x86_rep_movsb_threshold=" + _NEVER,
        "glibc.cpu.x86_rep_stosb_threshold=" + _NEVER)),
}


# The heap allocator's entry points, wherever they are: their instructions depend on the heap's
# state, which the order in which threads free blocks changes from run to run, so they are a
# party of their own, kept out of the checked figures; allocations are counted exactly apart.
ALLOCATOR = re.compile(r"^(?:malloc|free|calloc|realloc|memalign|posix_memalign|aligned_alloc|"
                       r"valloc|pvalloc|operator new|operator delete)\b")


def function_party(function):
    """The party of a function, or None for runtime code that works for its caller."""
    obj, name = function
    if ALLOCATOR.match(name):
        return "allocator"
    if STANDARD_TEMPLATE.match(name):
        return None
    return party_of(obj)


def party_of(obj):
    name = os.path.basename(obj)
    if any(runtime in name for runtime in RUNTIMES):
        return None
    for party, start in PARTIES:
        if name.startswith(start):
            return party
    return "other"


def parse_callgrind(path):
    """Self instructions per function and the calls between functions: {fn: self}, [(from, to, incl)]."""
    self_cost = {}
    calls = []
    ob = fn = None
    call_ob = call_fn = None
    pending_call = False
    with open(path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if not line:
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                cost = int(line.split()[-1])
                if pending_call:
                    calls.append(((ob, fn), (call_ob or ob, call_fn), cost))
                    pending_call = False
                    call_ob = None
                else:
                    self_cost[(ob, fn)] = self_cost.get((ob, fn), 0) + cost
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                ob = value
            elif key == "fn":
                fn = value
                call_ob = None
            elif key == "cob":
                call_ob = value
            elif key == "cfn":
                call_fn = value
            elif key == "calls":
                pending_call = True
    return self_cost, calls


def attribute(self_cost, calls):
    """Instructions per party, runtimes' instructions given to the parties that called them."""
    incoming = {}
    outgoing = {}
    for caller, callee, cost in calls:
        incoming[callee] = incoming.get(callee, 0) + cost
        outgoing.setdefault(caller, []).append((callee, cost))

    def is_runtime(function):
        return function_party(function) is None

    # The share of a runtime function's inclusive instructions spent back in some party's code
    # (a callback), which that party already counts.
    shares = {}

    def share_in_parties(function, visiting):
        if function in shares:
            return shares[function]
        if function in visiting:
            return 0.0
        visiting.add(function)
        inside = 0.0
        for callee, cost in outgoing.get(function, []):
            inside += cost if not is_runtime(callee) else cost * share_in_parties(callee, visiting)
        visiting.discard(function)
        total = incoming.get(function, 0)
        shares[function] = min(1.0, inside / total) if total else 0.0
        return shares[function]

    parties = {}
    for function, cost in self_cost.items():
        party = function_party(function)
        if party is not None:
            parties[party] = parties.get(party, 0) + cost
    for caller, callee, cost in calls:
        party = function_party(caller)
        if party is not None and is_runtime(callee):
            parties[party] = parties.get(party, 0) + cost * (1.0 - share_in_parties(callee, set()))
    return parties


def run_counted(args, path, impl, calls, collect_in, workdir):
    out = os.path.join(workdir, "%s-%s-%d.out" % (path.replace(" ", "_"), impl, calls))
    # Without address randomisation, as nothing may depend on where things lie.
    command = [
        "setarch", os.uname().machine, "--addr-no-randomize",
        "valgrind", "--tool=callgrind", "--collect-atstart=no",
        "--toggle-collect=" + collect_in, "--dump-line=no", "--compress-strings=no",
        "--compress-pos=no", "--callgrind-out-file=" + out,
        args.program, "--path", path, "--impl", impl, "--calls", str(calls),
    ]
    result = subprocess.run(command, env=PINNED_ENVIRONMENT, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=False)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (" ".join(command), result.returncode,
                                                   result.stderr[-2000:]))
    self_cost, call_list = parse_callgrind(out)
    return attribute(self_cost, call_list)


def list_paths(program):
    listing = subprocess.run([program, "--list"], env=PINNED_ENVIRONMENT, capture_output=True,
                             text=True, check=True).stdout
    paths = []
    for line in listing.splitlines():
        name, calls, library_in, lean_in = line.split("\t")
        paths.append({"name": name, "calls": int(calls), "library": library_in, "lean": lean_in})
    return paths


def per_call(small, large, calls):
    parties = set(small) | set(large)
    return {p: (large.get(p, 0) - small.get(p, 0)) / calls for p in parties}


def count_instructions(args, paths):
    jobs = []
    for path in paths:
        for impl in ("library", "lean"):
            if path[impl]:
                for calls in (path["calls"], 2 * path["calls"]):
                    jobs.append((path["name"], impl, calls, path[impl]))
    results = {}
    with tempfile.TemporaryDirectory(prefix="ar-count-") as workdir:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = {pool.submit(run_counted, args, name, impl, calls, collect_in, workdir):
                       (name, impl, calls) for name, impl, calls, collect_in in jobs}
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()
    counts = {}
    for path in paths:
        entry = {}
        for impl in ("library", "lean"):
            if path[impl]:
                n = path["calls"]
                entry[impl] = per_call(results[(path["name"], impl, n)],
                                       results[(path["name"], impl, 2 * n)], n)
        counts[path["name"]] = entry
    return counts


def count_allocations(args, paths):
    program = os.path.join(os.path.dirname(args.program), "ar_count_allocations")
    command = ["setarch", os.uname().machine, "--addr-no-randomize", program]
    output = subprocess.run(command, env=PINNED_ENVIRONMENT, capture_output=True, text=True,
                            check=True).stdout
    totals = {}
    for line in output.splitlines():
        record = json.loads(line)
        name, impl, calls, side = record["label"].split("|")
        # [other threads, calling thread]; the library's side is one of them.
        index = 1 if side == "calling" else 0
        totals[(name, impl, int(calls))] = {
            "library side": {p: v[index] for p, v in record["allocations"].items()},
            "other side": {p: v[1 - index] for p, v in record["allocations"].items()},
        }
    allocations = {}
    for path in paths:
        n = path["calls"]
        entry = {}
        for impl in ("library", "lean"):
            small = totals.get((path["name"], impl, n))
            large = totals.get((path["name"], impl, 2 * n))
            if small and large:
                entry[impl] = {side: per_call(small[side], large[side], n) for side in small}
        allocations[path["name"]] = entry
    return allocations


def total(parties, names):
    return sum(parties.get(p, 0) for p in names)


def instruction_table(counts, paths):
    rows = []
    header = ("path", "library", "jsoncpp", "logger", "= library's", "lean baseline", "ratio",
              "interface", "allocator", "transport", "device, loader")
    for path in paths:
        entry = counts[path["name"]]
        lib = entry["library"]
        own = total(lib, LIBRARY_PARTS)
        lean = total(entry["lean"], LEAN_PARTS) if "lean" in entry else None
        rows.append((
            path["name"], "%.0f" % lib.get("library", 0), "%.0f" % lib.get("jsoncpp", 0),
            "%.0f" % lib.get("logger", 0), "%.0f" % own,
            "-" if lean is None else "%.0f" % lean,
            "-" if not lean else "%.2f" % (own / lean),
            "%.0f" % lib.get("interface", 0), "%.0f" % lib.get("allocator", 0),
            "%.0f" % lib.get("transport", 0),
            "%.0f" % (lib.get("bench", 0) + lib.get("loader", 0) + lib.get("other", 0))))
    return header, rows


def allocation_table(allocations, paths):
    header = ("path", "library", "jsoncpp", "logger", "interface", "transport",
              "device, loader", "lean baseline", "client side")
    rows = []
    for path in paths:
        entry = allocations.get(path["name"], {})
        if "library" not in entry:
            continue
        lib = entry["library"]["library side"]
        other = entry["library"]["other side"]
        lean = entry.get("lean", {}).get("library side")
        rows.append((
            path["name"], "%g" % lib.get("library", 0), "%g" % lib.get("jsoncpp", 0),
            "%g" % lib.get("logger", 0), "%g" % lib.get("interface", 0),
            "%g" % lib.get("transport", 0),
            "%g" % (lib.get("bench", 0) + lib.get("loader", 0)),
            "-" if lean is None else "%g" % total(lean, LEAN_PARTS),
            "%g" % sum(other.values())))
    return header, rows


def markdown(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


# What the check holds, per path: the instructions of the library's side (its code, jsoncpp,
# logger and interface code) and of the lean baseline, and the allocations of the library's side.
LIBRARY_SIDE = LIBRARY_PARTS + ("interface",)


def reference_lines(counts, allocations, paths):
    lines = []
    for path in paths:
        name = path["name"]
        entry = counts[name]
        lines.append("%s\tlibrary\t%d" % (name, round(total(entry["library"], LIBRARY_SIDE))))
        if "lean" in entry:
            lines.append("%s\tlean\t%d" % (name, round(total(entry["lean"], LEAN_PARTS))))
        library_allocations = allocations.get(name, {}).get("library")
        if library_allocations:
            lines.append("%s\tlibrary allocations\t%g" %
                         (name, round(total(library_allocations["library side"], LIBRARY_SIDE), 2)))
    return lines


def check(lines, reference_file, tolerance):
    reference = {}
    with open(reference_file, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, what, value = line.rstrip("\n").split("\t")
                reference[(name, what)] = float(value)
    failures = 0
    for line in lines:
        name, what, value = line.split("\t")
        value = float(value)
        unit = "allocations" if what.endswith("allocations") else "instructions"
        expected = reference.get((name, what))
        if expected is None:
            print("NEW   %s (%s): %g %s per call, not in the reference" % (name, what, value, unit))
            failures += 1
            continue
        # From none to some is growth too.
        change = (value - expected) / expected if expected else (1.0 if value > 0 else 0.0)
        verdict = "FAIL " if change > tolerance else "ok   "
        failures += change > tolerance
        print("%s %s (%s): %g %s per call, reference %g (%+.1f %%)" %
              (verdict, name, what, value, unit, expected, 100 * change))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the ar_count program")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--only", help="paths whose name contains this")
    parser.add_argument("--json", help="write every figure here")
    parser.add_argument("--check", metavar="REFERENCE", help="compare with this reference file")
    parser.add_argument("--write-reference", metavar="REFERENCE", help="write the reference file")
    parser.add_argument("--tolerance", type=float, default=0.10)
    parser.add_argument("--no-allocations", action="store_true")
    args = parser.parse_args()

    texts = subprocess.run([args.program, "--texts"], env=PINNED_ENVIRONMENT, capture_output=True,
                           text=True, check=False)
    if texts.returncode != 0:
        sys.stderr.write(texts.stderr)
        print("the lean baseline does not write the library's texts: its counts would mean nothing")
        return 1
    paths = [p for p in list_paths(args.program) if not args.only or args.only in p["name"]]
    counts = count_instructions(args, paths)
    allocations = {} if args.no_allocations else count_allocations(args, paths)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"instructions": counts, "allocations": allocations}, f, indent=1,
                      sort_keys=True)
    print("Instructions per call, the library's side (N and 2N calls, difference over N):\n")
    print(markdown(*instruction_table(counts, paths)))
    if allocations:
        print("\nHeap allocations per call, the library's side:\n")
        print(markdown(*allocation_table(allocations, paths)))
    lines = reference_lines(counts, allocations, paths)
    if args.write_reference:
        with open(args.write_reference, "w", encoding="utf-8") as f:
            f.write("# Per call: the instructions of the library's side (its code, jsoncpp, logger\n"
                    "# and interface code) and of the lean baseline, and the library side's heap\n"
                    "# allocations. bench/count/run --write-reference writes it; a change that\n"
                    "# costs more updates it in the same commit.\n")
            f.write("\n".join(lines) + "\n")
    if args.check:
        print()
        failures = check(lines, args.check, args.tolerance)
        if failures:
            print("\n%d figure(s) grew by more than %.0f %% over %s" %
                  (failures, 100 * args.tolerance, args.check))
            return 1
        print("\nevery figure within %.0f %% of %s" % (100 * args.tolerance, args.check))
    return 0


if __name__ == "__main__":
    sys.exit(main())
