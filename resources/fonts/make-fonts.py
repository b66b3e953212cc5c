#!/usr/bin/env python3
"""Makes the launcher's own font from Liberation Sans 2 (regular and bold).

The font's licence, the SIL Open Font License 1.1, reserves the name
"Liberation" for unmodified copies, so the family is renamed before the font
is carried in the program. The outlines, metrics and hinting stay as they
are. Writes FAMILY-Regular.ttf, FAMILY-Bold.ttf (spaces dropped) and the
licence text that goes with them into the output folder. The launcher's
files in resources/fonts/ were made by it; the README says how to make them
again and how to check them.

Usage: make-fonts.py FAMILY REGULAR.ttf BOLD.ttf LICENCE OUTDIR
LICENCE is Debian's copyright file of fonts-liberation2 or the plain
licence text.
"""

import os
import sys
import textwrap

from fontTools.ttLib import TTFont

FAMILY_NAME = 1
SUBFAMILY_NAME = 2
UNIQUE_ID = 3
FULL_NAME = 4
VERSION = 5
POSTSCRIPT_NAME = 6
DESCRIPTION = 10
TYPOGRAPHIC_FAMILY = 16
TYPOGRAPHIC_SUBFAMILY = 17


def rename(source, family, target):
    # The stored modification time stays, so that a rebuild gives the same bytes.
    font = TTFont(source, recalcTimestamp=False)
    names = font["name"]
    style = names.getDebugName(SUBFAMILY_NAME)
    version = names.getDebugName(VERSION)
    original = names.getDebugName(FULL_NAME)
    # Liberation 1.x is under another licence, the GPL with a font exception.
    if not original.startswith("Liberation Sans") or not version.startswith("Version 2."):
        sys.exit(f"{source}: {original} {version} is not Liberation Sans 2")
    full = family if style == "Regular" else f"{family} {style}"
    postscript = family.replace(" ", "") + ("" if style == "Regular" else f"-{style}")
    description = (f"{original} {version.removeprefix('Version ')}, renamed {full} for the "
                   f"TORVA Launcher. " + (names.getDebugName(DESCRIPTION) or ""))
    names.removeNames(nameID=TYPOGRAPHIC_FAMILY)
    names.removeNames(nameID=TYPOGRAPHIC_SUBFAMILY)
    for name_id, text in ((FAMILY_NAME, family), (FULL_NAME, full), (POSTSCRIPT_NAME, postscript),
                          (UNIQUE_ID, f"{full} {version}"), (DESCRIPTION, description)):
        names.setName(text, name_id, 3, 1, 0x409)
        names.setName(text, name_id, 1, 0, 0)
    font.save(target)
    return original, version


def licence_text(path):
    """The copyright lines and the licence. From a Debian copyright file,
    the paragraph of the font files, its continuation lines unfolded."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if not text.startswith("Format:"):
        return text
    fields, field = {}, None
    for line in text.split("\n\n")[1].splitlines():
        if line.startswith((" ", "\t")):
            body = line[1:]
            fields[field].append("" if body.strip() == "." else body)
        else:
            field, _, value = line.partition(":")
            # The first line of "License" is the licence's short name.
            fields[field] = [value.strip()] if value.strip() and field != "License" else []
    return "\n".join(fields["Copyright"] + [""] + fields["License"]).strip() + "\n"


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    family, regular, bold, licence, outdir = sys.argv[1:]
    os.makedirs(outdir, exist_ok=True)
    stem = family.replace(" ", "")
    for source, style in ((regular, "Regular"), (bold, "Bold")):
        original, version = rename(source, family, os.path.join(outdir, f"{stem}-{style}.ttf"))
    header = textwrap.fill(
        f'"{family}", the font of the TORVA Launcher, is {original.removesuffix(" Bold")} '
        f"{version.removeprefix('Version ')} (regular and bold) with its family renamed: the "
        f'licence below reserves the name "Liberation" for unmodified copies. Its outlines, '
        f"metrics and hinting are unchanged. It is distributed under the SIL Open Font "
        f"License, Version 1.1.", width=75) + "\n\n"
    with open(os.path.join(outdir, f"{stem}-OFL.txt"), "w", encoding="utf-8") as f:
        f.write(header + licence_text(licence))


if __name__ == "__main__":
    main()
