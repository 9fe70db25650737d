#!/usr/bin/env bash
# Runs each test of a GoogleTest program against a GNOME Keyring whose login
# collection exists but is locked. Every test gets a D-Bus session, a keyring
# and a home folder of its own, and runs twice: in the phase "prepare" while
# the collection is unlocked, then in the phase "locked" after the daemon was
# restarted with a wrong password. No display: the daemon's unlock prompt
# cannot open, so nothing waits for an answer.
set -euo pipefail
program=$1
password=tolvane-test-password
names=$("$program" --gtest_list_tests | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
status=0
for name in $names; do
    echo "== $name"
    home=$(mktemp -d)
    mkdir -p "$home/run" && chmod 700 "$home/run"
    env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u DISPLAY -u WAYLAND_DISPLAY \
        HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/.local/share" \
        PROGRAM="$program" NAME="$name" TOLVANE_KEYRING_PASSWORD="$password" \
        dbus-run-session -- bash -c '
            set -e
            stop() { # our daemon only: other sessions of this user may run their own
                for pid in $(pgrep -u "$(id -u)" gnome-keyring 2>/dev/null); do
                    if tr "\0" "\n" <"/proc/$pid/environ" 2>/dev/null |
                        grep -qxF "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"; then
                        # A test that stops the daemon to make it hang may have
                        # ended before letting it go on; stopped, it would never end.
                        kill -CONT "$pid" 2>/dev/null || true
                        kill "$pid" 2>/dev/null || true
                        while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
                    fi
                done
            }
            trap stop EXIT
            eval "$(printf %s "$TOLVANE_KEYRING_PASSWORD" |
                gnome-keyring-daemon --unlock --components=secrets)"
            TOLVANE_KEYRING_PHASE=prepare "$PROGRAM" --gtest_filter="$NAME" --gtest_brief=1
            stop
            eval "$(printf %s wrong-password | gnome-keyring-daemon --unlock --components=secrets)"
            TOLVANE_KEYRING_PHASE=locked "$PROGRAM" --gtest_filter="$NAME"' || status=1
    rm -rf "$home"
done
exit $status
