#!/usr/bin/env bash
# `tolvane --version` and `tolvane --help` answer in the process that was
# started, with no display and no session bus to reach, and exit 0.
#   command_line.sh APP VERSION
set -uo pipefail
app=$1
version=$2
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
run() { # option: its output in $out, its status in $status
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY \
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$app" "$1" 2>&1)
    status=$?
}

run --version
[ "$status" -eq 0 ] || fail "--version exited with $status: $out"
[ "$out" = "Tolvane $version" ] || fail "--version printed \"$out\", not \"Tolvane $version\""

run --help
[ "$status" -eq 0 ] || fail "--help exited with $status: $out"
for wanted in '--version' 'Print the version and exit' '[tolvane://ADDRESS]' \
    '--help-gapplication'; do
    grep -qF -- "$wanted" <<<"$out" || fail "--help does not show \"$wanted\": $out"
done

run --no-such-option
[ "$status" -ne 0 ] || fail "an unknown option was taken"
exit $failed
