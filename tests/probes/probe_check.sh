#!/usr/bin/env bash
# probe_check.sh MEMBER_BINARY PROBED_BINARY
# The member's app carries none of the test probes: no probe class among its
# symbols and no probe's environment variable or bus action among its strings.
# The probed build must carry all of them, so that a mark that no longer names
# anything fails here instead of passing unseen.
set -euo pipefail
member=$1
probed=$2
for file in "$member" "$probed"; do
    [ -f "$file" ] || { echo "No such binary: $file" >&2; exit 1; }
done
symbols=(tolvane::AppProbe tolvane::StartProbe)
strings=(TOLVANE_PROBE TOLVANE_TEST_PROBE probe-state)

# The marks found in a binary, one a line.
marks_in() {
    local file=$1 mark names
    names=$(nm -C "$file" 2>/dev/null || true)
    for mark in "${symbols[@]}"; do
        if grep -q -F -- "$mark" <<<"$names"; then
            echo "symbol $mark"
        fi
    done
    for mark in "${strings[@]}"; do
        if grep -a -q -F -- "$mark" "$file"; then
            echo "string $mark"
        fi
    done
}

status=0
found=$(marks_in "$member")
if [ -n "$found" ]; then
    printf 'The member'"'"'s app must hold no test probe, but %s has:\n' "$member" >&2
    sed 's/^/  /' <<<"$found" >&2
    status=1
fi
found=$(marks_in "$probed")
expected=$(( ${#symbols[@]} + ${#strings[@]} ))
if [ "$(grep -c . <<<"$found")" -ne "$expected" ]; then
    printf 'The probed app must hold every probe mark, but %s has only:\n' "$probed" >&2
    sed 's/^/  /' <<<"${found:-(none)}" >&2
    status=1
fi
[ $status -eq 0 ] && echo "test probes only in the probed app, as expected"
exit $status
