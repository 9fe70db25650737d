#!/usr/bin/env bash
# A keyring that exists but stays locked: the store must read nothing and report
# writes as failed, without prompting. Runs in a D-Bus session of its own.
set -euo pipefail
check=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u DISPLAY \
    HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/.local/share" \
    CHECK="$check" dbus-run-session -- bash -c '
        set -e
        stop() {
            for pid in $(pgrep -u "$(id -u)" gnome-keyring 2>/dev/null); do
                if tr "\0" "\n" <"/proc/$pid/environ" 2>/dev/null |
                    grep -qxF "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"; then
                    kill "$pid"
                    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
                fi
            done
        }
        trap stop EXIT
        eval "$(printf %s right-password | gnome-keyring-daemon --unlock --components=secrets)"
        "$CHECK" write
        stop
        eval "$(printf %s wrong-password | gnome-keyring-daemon --unlock --components=secrets)"
        # The item is still there, only locked: the service finds it, its secret stays shut.
        secret-tool search --all service org.tolvane.mac account site-session 2>&1 |
            grep -q "^attribute.gkr:compat:hashed:account = "
        "$CHECK" locked'
