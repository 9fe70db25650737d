#!/usr/bin/env bash
# member_words_check.sh BINARY
# No text of the member's app speaks of "Mac": it runs on a Linux computer. The
# names peers know it by stay as they are: the user agent the site recognises
# ("... Intel Mac OS X ... TolvaneMac/"), and the application id and keyring
# service "org.tolvane.mac".
set -euo pipefail
binary=$1
[ -f "$binary" ] || { echo "No such binary: $binary" >&2; exit 1; }
texts=$(strings -n 4 "$binary")
status=0
said=$(grep -E '(^|[^A-Za-z])Mac([^A-Za-z]|$)' <<<"$texts" | grep -v 'Intel Mac OS X' || true)
if [ -n "$said" ]; then
    echo "Texts that say Mac:"
    echo "$said"
    status=1
fi
for kept in 'Intel Mac OS X' 'TolvaneMac/' 'org.tolvane.mac'; do
    if ! grep -qF "$kept" <<<"$texts"; then
        echo "The name peers know is gone: $kept"
        status=1
    fi
done
exit $status
