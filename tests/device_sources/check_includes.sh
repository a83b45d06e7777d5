#!/usr/bin/env bash
# The device programs' sources include platform headers by their Android paths, the library's
# contracts and each other, and nothing of host/ or sim/: the host build would find such a header
# on its include path, the device build would not.
set -euo pipefail
root=$1
status=0
while IFS= read -r line; do
    file=${line%%:*}
    header=$(sed -E 's/.*#include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"${line#*:}")
    case $header in
        android/* | aidl/* | hardware/* | json/* | android-base/*)
            # A platform path must be one host/include declares as the platform does, not a
            # host-only hook.
            [ -f "$root/host/include/$header" ] || [[ $header == json/* ]] || {
                echo "$file: $header is not a platform header"; status=1; }
            ;;
        host/*)
            echo "$file: includes the host-only $header"; status=1
            ;;
        *)
            # Else a C or C++ library header, a contract of the library, or a file of programs/.
            if [ -n "$(find "$root/host" "$root/sim" -path "*/$header" \
                        -not -path "$root/host/include/*" -print -quit)" ] &&
               [ -z "$(find "$root/programs" "$root/contracts" -path "*/$header" -print -quit)" ]; then
                echo "$file: $header is a host or simulation file"; status=1
            fi
            ;;
    esac
done < <(grep -rn --include='*.cpp' --include='*.h' -H '^#include' "$root/programs" |
         sed -E 's/:[0-9]+:/:/')
exit $status
