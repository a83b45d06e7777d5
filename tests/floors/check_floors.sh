#!/usr/bin/env bash
# The tree's folders stand in floors, ground first: a file includes only files of its own floor
# or of floors below, so no include runs back up and none closes a circle between floors. An
# include is taken to be the file whose path ends with the path it writes (its own folder first,
# for a quoted one); a header that no floor holds is a system or library header.
set -euo pipefail
root=$1
floors=(host contracts json connection device service
        programs/toolkit programs/service programs/client programs/minimalclient
        programs/checkmodule
        sim/simdevice sim/trace sim/client sim/program sim/checkmodule)

floor_of() {
    local i
    for i in "${!floors[@]}"; do
        [[ $1 == "${floors[$i]}"/* ]] && { echo "$i"; return; }
    done
    echo -1
}

# Every file of a floor, by its base name.
declare -A by_name
while IFS= read -r path; do
    by_name[${path##*/}]+="$path "
done < <(cd "$root" && find "${floors[@]}" -type f \( -name '*.h' -o -name '*.cpp' \))

status=0
while IFS= read -r line; do
    file=${line%%:*}
    quoted=0
    [[ ${line#*:} =~ ^[[:space:]]*#include[[:space:]]*\" ]] && quoted=1
    header=$(sed -E 's/.*#include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"${line#*:}")
    own=$(floor_of "$file")
    [ "$quoted" = 1 ] && [ -f "$root/$(dirname "$file")/$header" ] && continue
    lowest=""
    for candidate in ${by_name[${header##*/}]:-}; do
        [[ /$candidate == */$header ]] || continue
        f=$(floor_of "$candidate")
        if [ -z "$lowest" ] || [ "$f" -lt "$lowest" ]; then lowest=$f; fi
    done
    if [ -n "$lowest" ] && [ "$lowest" -gt "$own" ]; then
        echo "$file (${floors[$own]}) includes $header of ${floors[$lowest]}, a floor above"
        status=1
    fi
done < <(cd "$root" && grep -rn --include='*.cpp' --include='*.h' -H '^[[:space:]]*#include' \
             "${floors[@]}" | sed -E 's/:[0-9]+:/:/')
exit $status
