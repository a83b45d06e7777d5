#!/usr/bin/env bash
# What the top-level README names is there: every path of the tree and of the build, every
# program (and each answers --help), every module of a device's PRODUCT_PACKAGES, the steps of
# .ci/run, the fuzz targets, the packages installed first, and the platform checks where the
# tree has them beside it.
#   check_readme.sh SOURCE_DIR BINARY_DIR
set -euo pipefail
root=$1
build=$2
readme=$root/README.md
status=0
fail() {
    echo "README.md: $*"
    status=1
}

# Backticked spans, the targets of links, and the first word of each line of a code block.
words() {
    grep -o '`[^`]*`' "$readme" | tr -d '`'
    grep -oE '\]\([^)]+\)' "$readme" | sed -E 's/^\]\(//; s/\)$//' | grep -v '://' || true
    awk '/^ *```/ { inside = !inside; next } inside { print $1 }' "$readme"
}

# Paths: those that start with an entry of the tree's root are the tree's, those under build/
# are the build's.
while IFS= read -r word; do
    word=${word%% *}
    [[ -z $word || $word == [./]* || $word == *"<"* || $word == *"…"* || $word == *"..."* ]] &&
        [[ $word != .ci/* ]] && continue
    first=${word%%/*}
    if [[ $word == build/* ]]; then
        path=$build/${word#build/}
    elif [[ $word == */* || -f $root/$word ]] && [[ -e $root/$first && $first != build* ]]; then
        path=$root/$word
    else
        continue
    fi
    compgen -G "$path" >/dev/null || fail "names $word, which does not exist"
done < <(words | sort -u)

# Programs: each is built and answers --help with status 0. The service binary takes no
# arguments (init starts it), so it need only be built.
while IFS= read -r name; do
    if [ ! -x "$build/bin/$name" ]; then
        fail "names the program $name, which the build does not make"
    elif ! timeout 20 "$build/bin/$name" --help >/dev/null 2>&1; then
        fail "$name --help does not end with status 0"
    fi
done < <(words | sed -E 's|^build/bin/||; s| .*||' | grep -E '^audioremote-[a-z-]+$' | sort -u)
[ -x "$build/bin/vendor.qarvo.hardware.audioremote-service" ] ||
    fail "names the service binary, which the build does not make"

# A table's first column, from the row after its header to its end.
column() {
    awk -v header="$1" 'index($0, header) == 1 { inside = 1; getline; next }
         inside && !/^\|/ { inside = 0 } inside' "$readme" | cut -d'|' -f2 | tr -d '`' |
        sed -E 's/^ +| +$//g' | sort
}

# Modules: the packages a device lists and the first column of the modules' table.
modules=$(cat "$root"/Android.bp "$root"/*/Android.bp | sed -nE 's/^ *name: *"([^"]+)".*/\1/p')
while IFS= read -r module; do
    grep -qxF "$module" <<<"$modules" || fail "names the module $module, which no Android.bp has"
done < <({
    sed -nE 's/^ *PRODUCT_PACKAGES \+= ([^#]*).*/\1/p' "$readme" | tr ' ' '\n'
    column '| module |'
} | grep -v '^$' | sort -u)
same() {
    local what=$1 listed=$2 actual=$3 line
    while IFS= read -r line; do
        [ -n "$line" ] && fail "$what: lists \"$line\", which is not there"
    done < <(comm -23 <(echo "$listed") <(echo "$actual"))
    while IFS= read -r line; do
        [ -n "$line" ] && fail "$what: leaves out \"$line\""
    done < <(comm -13 <(echo "$listed") <(echo "$actual"))
}

same "the CI steps" "$(column '| step, as `.ci/run` prints it |')" \
    "$(sed -nE 's/^ *echo "== (.*) =="$/\1/p' "$root/.ci/run" | sort)"
same "the fuzz targets" "$(column '| target | input |')" \
    "$(sed -n '/^targets=(/,/)/p' "$root/scripts/run-fuzz" | sed -E 's/targets=//' | tr -d '()' |
        tr -s ' ' '\n' | grep -v '^$' | sort)"
same "the packages installed first" \
    "$(grep -oE 'of its [0-9]+ Debian packages' "$readme" | grep -oE '[0-9]+')" \
    "$(sed -n '/^packages=(/,/)/p' "$root/scripts/install-deps" | sed -E 's/#.*//; s/packages=//' |
        tr -d '()' | wc -w)"
checks=$root/../shared/platform-check/run
if [ -f "$checks" ]; then
    same "the platform checks" "$(grep -oE '`check-[a-z-]+`' "$readme" | tr -d '`' | sort -u)" \
        "$(sed -nE 's/^checks=\((.*)\)$/\1/p' "$checks" | tr ' ' '\n' | sort)"
fi
exit $status
