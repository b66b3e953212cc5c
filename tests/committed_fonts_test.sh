#!/usr/bin/env bash
# The font files kept in resources/fonts/ against what make-fonts.py makes
# from the source fonts now: the same family names, the same glyph tables
# (every table but the names: outlines, metrics, hinting, kerning) and the
# same licence text. It needs fontTools and Liberation Sans 2, which the build
# does not; without them it says why and skips (exit status 77).
#
#   committed_fonts_test.sh MAKE_FONTS_PY COMMITTED_DIR FAMILY [SOURCE_DIR [LICENCE]]
#   (default SOURCE_DIR /usr/share/fonts/truetype/liberation2,
#    LICENCE /usr/share/doc/fonts-liberation2/copyright, Debian's fonts-liberation2)
set -euo pipefail
script="$1"
committed="$2"
family="$3"
sources="${4:-/usr/share/fonts/truetype/liberation2}"
licence="${5:-/usr/share/doc/fonts-liberation2/copyright}"

skip() { echo "SKIP: $* (the committed fonts were not compared with the script's output)"; exit 77; }

# Debian's own Python first: it is the one python3-fonttools goes with.
python=""
for candidate in /usr/bin/python3 "$(type -P python3 || true)"; do
    if [ -x "$candidate" ] && "$candidate" -c "import fontTools" 2>/dev/null; then
        python="$candidate"
        break
    fi
done
[ -n "$python" ] || skip "no python3 that has fontTools: apt-get install python3-fonttools"
for f in "$sources/LiberationSans-Regular.ttf" "$sources/LiberationSans-Bold.ttf" "$licence"; do
    [ -f "$f" ] || skip "$f is missing: apt-get install fonts-liberation2"
done

made="$(mktemp -d)"
trap 'rm -rf "$made"' EXIT
"$python" "$script" "$family" "$sources/LiberationSans-Regular.ttf" "$sources/LiberationSans-Bold.ttf" \
    "$licence" "$made"

"$python" - "$committed" "$made" "$family" <<'PYTHON'
import hashlib
import os
import sys

from fontTools.ttLib import TTFont

committed, made, family = sys.argv[1:]
stem = family.replace(" ", "")
# Family, style, full and PostScript names, and the typographic family and
# style, which the script removes.
NAME_IDS = (1, 2, 4, 6, 16, 17)


def family_names(font):
    return sorted((n.platformID, n.nameID, n.toUnicode()) for n in font["name"].names if n.nameID in NAME_IDS)


def glyph_tables_sha256(font):
    digest = hashlib.sha256()
    for tag in sorted(font.reader.keys()):
        if tag == "name":
            continue
        data = bytearray(font.reader[tag])
        if tag == "head":
            # The whole file's checksum lives here; it changes with the names.
            data[8:12] = b"\0\0\0\0"
        digest.update(tag.encode("latin-1") + len(data).to_bytes(4, "big") + bytes(data))
    return digest.hexdigest()


failures = 0
for style in ("Regular", "Bold"):
    name = f"{stem}-{style}.ttf"
    ours, theirs = TTFont(os.path.join(committed, name)), TTFont(os.path.join(made, name))
    problems = []
    if family_names(ours) != family_names(theirs):
        problems.append(f"family names\n  committed: {family_names(ours)}\n  made:      {family_names(theirs)}")
    ours_sum, theirs_sum = glyph_tables_sha256(ours), glyph_tables_sha256(theirs)
    if ours_sum != theirs_sum:
        problems.append(f"glyph tables' sha256 {ours_sum}, the script makes {theirs_sum}")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    if not problems:
        print(f"PASS: {name}: {ours['name'].getDebugName(4)!r}, glyph tables' sha256 {ours_sum}")
    failures += len(problems)

name = f"{stem}-OFL.txt"
with open(os.path.join(committed, name), "rb") as a, open(os.path.join(made, name), "rb") as b:
    if a.read() != b.read():
        print(f"FAIL: {name} differs from the licence text the script makes")
        failures += 1
    else:
        print(f"PASS: {name}")
sys.exit(1 if failures else 0)
PYTHON
