#!/usr/bin/env bash
# The launcher entry and the AppStream file a member's build installs: both
# valid, and filed under the same categories.
#   metadata_check.sh DESKTOP_ENTRY METAINFO
set -uo pipefail
entry=$1
metainfo=$2
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

# Hints are advice; warnings and errors fail.
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
grep -v '^.*: hint: ' <<<"$report" | grep -q . && fail "desktop-file-validate: $report"
appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli validate"

desktop_categories=$(sed -n 's/^Categories=//p' "$entry" | tr ';' '\n' | sed '/^$/d' | sort)
metainfo_categories=$(sed -n 's:.*<category>\(.*\)</category>.*:\1:p' "$metainfo" | sort)
[ -n "$desktop_categories" ] || fail "the launcher entry has no categories"
[ "$desktop_categories" = "$metainfo_categories" ] ||
    fail "categories differ: launcher entry [$(echo $desktop_categories)]," \
        "AppStream [$(echo $metainfo_categories)]"
exit $failed
