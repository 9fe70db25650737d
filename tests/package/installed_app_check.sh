#!/usr/bin/env bash
# The installed app starts: run inside tools/in-session (a virtual display and
# a private session bus), it takes its name on the bus and shows its window,
# whose X11 class is what the launcher entry's StartupWMClass says.
#   installed_app_check.sh /usr/bin/tolvane
set -uo pipefail
app=$1
log=$(mktemp)
"$app" >"$log" 2>&1 &
pid=$!
cleanup() {
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    rm -f "$log"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- the app's output:" >&2
    cat "$log" >&2
    exit 1
}

gdbus wait --session --timeout 120 org.tolvane.mac || fail "the app did not take its bus name"
# On the bus, the window is being built: it is mapped within a few turns.
window=""
for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || fail "the app exited"
    window=$(xwininfo -root -tree | awk '/"Tolvane": \("org.tolvane.mac"/ { print $1; exit }')
    [ -n "$window" ] && xwininfo -id "$window" | grep -q 'Map State: IsViewable' && break
    window=""
    sleep 0.2
done
[ -n "$window" ] || fail "no window \"Tolvane\" of class org.tolvane.mac: $(xwininfo -root -tree)"
echo "The installed app shows its window $window: $(xprop -id "$window" WM_CLASS)"
