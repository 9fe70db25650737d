#!/usr/bin/env bash
# A launcher entry written by data/desktop-entry.cmake starts its program
# from any folder: the desktop (here GIO, as the browser's hand-back does)
# runs exactly that program with the address as its one argument. A folder
# no entry can name (a percent sign: GLib would not find the program) is
# refused when the entry is written, never written broken.
#   exec_quoting.sh DESKTOP_ENTRY_SCRIPT TEMPLATE
set -uo pipefail
script=$1
template=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

address='tolvane://auth_redirect?tq=AbC%2B%2F%3D%3D&state=0123'
folders=(
    'plain'
    'with space'
    'double"quote'
    'dollar$HOME'
    'back`id`tick'
    'back\slash'
    "it's"
    'semi;colon&amp|pipe>less<'
    'wild*card?[x]#hash(paren)~'
    'naïve café'
    'all of " ` $ \ at once'
)
refused=('per%cent' '%u')
fifo="$work/said"
mkfifo "$fifo"
for i in "${!folders[@]}"; do
    folder=${folders[$i]}
    program="$work/$folder/tolvane"
    mkdir -p "$work/$folder" "$work/entries/$i"
    # The stand-in says how it was started.
    printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" >"%s"\n' "$fifo" >"$program"
    chmod +x "$program"
    entry="$work/entries/$i/org.tolvane.mac.desktop"
    if ! cmake -DTEMPLATE="$template" -DPROGRAM="$program" -DOUTPUT="$entry" -P "$script"; then
        fail "[$folder] no entry written"
        continue
    fi
    report=$(desktop-file-validate "$entry" 2>&1) || fail "[$folder] desktop-file-validate: $report"
    if ! gio launch "$entry" "$address" 2>"$work/launch-error"; then
        fail "[$folder] not started: $(cat "$work/launch-error") ($(grep '^Exec=' "$entry"))"
        continue
    fi
    said=$(timeout 30 cat "$fifo")
    expected=$(printf '%s\n%s' "$program" "$address")
    [ "$said" = "$expected" ] ||
        fail "[$folder] started as [$said], not [$expected] ($(grep '^Exec=' "$entry"))"
done
for folder in "${refused[@]}"; do
    mkdir -p "$work/$folder"
    entry="$work/refused.desktop"
    cmake -DTEMPLATE="$template" -DPROGRAM="$work/$folder/tolvane" -DOUTPUT="$entry" \
        -P "$script" >/dev/null 2>&1 && fail "[$folder] an entry was written: $(grep '^Exec=' "$entry")"
    rm -f "$entry"
done
exit $failed
