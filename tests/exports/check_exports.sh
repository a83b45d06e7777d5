#!/usr/bin/env bash
# Compares the defined dynamic symbols of a shared library with an expected list.
set -euo pipefail
lib=$1
expected=$2
actual=$(nm -D --defined-only --demangle "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' | sort)
if ! diff <(sort "$expected") <(echo "$actual"); then
    echo "exported symbols of $lib differ from $expected (< expected, > actual)" >&2
    exit 1
fi
