#!/usr/bin/env bash
# Runs the service test against audioremote-host in a private socket folder, as it runs on a
# device against the installed service; fails also when the host did not outlive the test.
# Usage: against_host.sh HOST TEST [test arguments...]
set -uo pipefail
host=$1
shift
dir=$(mktemp -d)
export AUDIOREMOTE_BINDER_DIR=$dir/binder
"$host" >"$dir/host.out" 2>"$dir/host.log" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$dir"' EXIT

for _ in $(seq 600); do
    grep -q '^serving ' "$dir/host.out" && break
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "audioremote-host did not come up:"
        tail -n 20 "$dir/host.log"
        exit 1
    fi
    sleep 0.1
done

"$@" 2>&1 | tee "$dir/test.out"
rc=${PIPESTATUS[0]}
if ! grep -q '^\[  PASSED  \] [1-9]' "$dir/test.out" && [ "$rc" = 0 ]; then
    echo "no test ran: no instance declared?"
    rc=1
fi
if ! kill -0 "$pid" 2>/dev/null; then
    echo "audioremote-host did not outlive the test:"
    tail -n 40 "$dir/host.log"
    rc=1
elif [ "$rc" != 0 ]; then
    echo "audioremote-host's log:"
    tail -n 60 "$dir/host.log"
fi
exit "$rc"
