#!/usr/bin/env bash
# sample_access_check.sh present|absent FILE...
# Whether the sample site's access (its proxy and its certificate exception)
# is compiled into the given binaries.
set -euo pipefail
expected=$1
shift
marks=(SampleSiteAccess proxy-resolver webkit_network_session_allow_tls_certificate_for_host
       webkit_network_session_set_proxy_settings)
found=()
for file in "$@"; do
    for mark in "${marks[@]}"; do
        if grep -a -q -F -- "$mark" "$file"; then
            found+=("$mark in $file")
        fi
    done
done
if [ "$expected" = absent ] && [ ${#found[@]} -gt 0 ]; then
    printf 'A normal build must not reach the sample site, but has:\n' >&2
    printf '  %s\n' "${found[@]}" >&2
    exit 1
fi
if [ "$expected" = present ] && [ ${#found[@]} -eq 0 ]; then
    echo "A sample build must reach the sample site, but has no trace of it in: $*" >&2
    exit 1
fi
echo "sample-site access $expected as expected"
