#!/usr/bin/env bash
# launcher.exe carries the launcher's icon (each size of resources/launcher.ico)
# and its version information, and no manifest that would change the rights
# it runs with:   exe_resources_test.sh OBJDUMP launcher.exe launcher.ico
set -uo pipefail
objdump="$1"
exe="$2"
# An .ico file's third 16-bit field is the number of its images.
want_icons="$(od -An -tu2 -j4 -N2 "$3" | tr -d ' ')"
listing="$("$objdump" -p "$exe")" || { echo "FAIL: $objdump cannot read $exe"; exit 1; }
# The resource types and, for each, how many resources it holds: objdump
# lists the types three blanks in, their resources five blanks in.
counts="$(sed -n '/The .rsrc Resource Directory section/,/^$/p' <<<"$listing" | awk '
    /^[0-9a-f]+   Entry: ID: / { type = substr($4, 1, length($4) - 1); types[type] = 0; next }
    /^[0-9a-f]+     Entry: ID: / { types[type]++ }
    END { for (t in types) print t, types[t] }')"
count() { awk -v t="$1" '$1 == t { print $2 }' <<<"$counts"; }
status=0
fail() { echo "FAIL: $1"; status=1; }
# RT_ICON 3, RT_GROUP_ICON 14, RT_VERSION 16, RT_MANIFEST 24.
[ "$(count 0x000003)" = "$want_icons" ] || fail "icon images: $(count 0x000003), expected $want_icons"
[ "$(count 0x00000e)" = 1 ] || fail "icon groups: $(count 0x00000e), expected 1 (Explorer shows the first)"
[ "$(count 0x000010)" = 1 ] || fail "version information: $(count 0x000010), expected 1"
[ -z "$(count 0x000018)" ] || fail "a manifest is embedded"
[ "$status" = 0 ] && echo "PASS: $want_icons icon images in one group, version information, no manifest"
exit "$status"
