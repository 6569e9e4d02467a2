#!/usr/bin/env python3
"""Makes the captions font: the glyphs of AR PL UMing CN that the program's own texts use.

    make-captions-font.py OUTPUT.ttf RECORD SOURCE_FILE...

RECORD keeps what the cut was made from, so that a build makes it again only when that
changed.

The window's captions are set in AR PL UMing CN, a 21 MB collection. A program that lays
out one Chinese character in it maps some 4 MB of the file: FreeType's hinter measures
the face on a few dozen reference characters spread over the whole glyph table, and each
one read brings its neighbourhood into memory. The same glyphs, cut out into a file of
their own, are a few hundred kB, and Qt falls back to the whole face for any character
that is not among them (a greeting or a song name typed by the user).

The cut keeps the face as it is, so that the captions are drawn exactly as from the whole
face: outlines, embedded bitmaps, metrics and bounding boxes unchanged, the hinter's
reference characters kept. Only the names change, to "AR PL UMing Varnel", so that the
system's face keeps its own; the name still begins as the face's, which the system's font
settings for it match on.
"""
import os
import subprocess
import sys

FAMILY = "AR PL UMing CN"
CUT_FAMILY = "AR PL UMing Varnel"

# FreeType's hinter measures a CJK face on these (its blue zones and standard widths); a
# cut without them would be hinted from other glyphs and drawn a grey level off here and
# there.
HINTER_REFERENCE = (
    "田囗他们你來們到和地对對就席我时時會来為能舰說说这這齊军同已愿既星是景民照现現理用置要"
    "軍那配里開雷露面顾个为人以個大有主些因它想意生當看着自著裡过还进進過道還"
)


def source_face():
    out = subprocess.run(["fc-match", "-f", "%{family}\n%{file}\n%{index}", FAMILY],
                         capture_output=True, text=True, check=True).stdout.split("\n")
    if len(out) < 3 or FAMILY not in out[0].split(","):
        sys.exit(f"make-captions-font: the font \"{FAMILY}\" is missing (Debian: fonts-arphic-uming)")
    return out[1], int(out[2] or 0)


def texts(paths):
    chars = set()
    for path in paths:
        with open(path, encoding="utf-8", errors="ignore") as f:
            chars.update(c for c in f.read() if ord(c) >= 0x2E80)
    return chars


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.strip().split("\n\n")[1])
    try:
        import logging
        from fontTools import subset
        from fontTools.ttLib import TTFont
    except ImportError:
        sys.exit("make-captions-font: Python's fontTools is missing (Debian: python3-fonttools)")
    output, chars_file, sources = sys.argv[1], sys.argv[2], sys.argv[3:]
    path, index = source_face()

    chars = texts(sources) | set(HINTER_REFERENCE) | {chr(c) for c in range(0x20, 0x7F)} | {"\u3000"}
    # A build after any edit runs this again; the cut takes seconds, so it is made again
    # only when the characters or the face changed.
    wanted = f"{path} {index} {os.path.getmtime(path)}\n" + "".join(sorted(chars))
    if os.path.exists(output) and os.path.exists(chars_file):
        with open(chars_file, encoding="utf-8") as f:
            if f.read() == wanted:
                os.utime(output)
                return
    # It names the tables it leaves out (the face's BDF and FFTM, nothing drawn from).
    logging.getLogger("fontTools.subset").setLevel(logging.ERROR)
    font = TTFont(path, fontNumber=index, recalcBBoxes=False, recalcTimestamp=False)
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_glyph = True
    options.notdef_outline = True
    options.glyph_names = True
    options.hinting = True
    options.legacy_kern = True
    options.recalc_bounds = False
    options.prune_unicode_ranges = False
    options.drop_tables = [t for t in options.drop_tables if t not in ("EBDT", "EBLC", "EBSC")]
    cutter = subset.Subsetter(options)
    cutter.populate(text="".join(sorted(chars)))
    cutter.subset(font)

    name = font["name"]
    for record in name.names:
        if record.nameID in (1, 3, 4, 16, 18):
            record.string = CUT_FAMILY
        elif record.nameID == 6:
            record.string = CUT_FAMILY.replace(" ", "")
    # The face's licence asks that a changed copy says so.
    for record in name.names:
        if record.nameID == 0:
            try:
                record.string = record.toUnicode() + (
                    " Cut to the characters of the Varnel keyboard's captions and renamed by its build.")
            except UnicodeDecodeError:
                pass
    font.save(output)
    with open(chars_file, "w", encoding="utf-8") as f:
        f.write(wanted)


if __name__ == "__main__":
    main()
