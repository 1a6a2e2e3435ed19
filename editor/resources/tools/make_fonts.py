#!/usr/bin/python3
"""Builds the editor's two pixel faces, VELFIX.FON (VelgoFix) and VELGO_B.FON (Velgo_b).

Source: the public-domain X11 misc-fixed 6x13 and 6x13B bitmap faces of Debian's
xfonts-base ("Public domain font. Share and enjoy."). Every pixel of every glyph is
drawn as a 100 x 100 square in a 1300-unit em (ascent 1100, descent 200, advance 600),
so the TrueType outline at 9.75 pt (13 px at 96 dpi) covers exactly the 6 x 13 cells
of the bitmap and scales cleanly by whole factors. The files keep the .FON names the
editor loads; their content is TrueType, which Qt loads whatever the extension.

Run with Debian's python3 (the fontforge module lives there):
    /usr/bin/python3 editor/resources/tools/make_fonts.py [output-folder]
"""
import os
import sys
import tempfile

import fontforge

SOURCE_DIR = "/usr/share/fonts/X11/misc"
PIXEL = 100
EM = 1300
ASCENT = 11
DESCENT = 2
ADVANCE = 6
LICENCE = "Public domain font. Share and enjoy."

FACES = [
    # source file, output file, family, weight name, OS/2 weight
    ("6x13.pcf.gz", "VELFIX.FON", "VelgoFix", "Regular", 400),
    ("6x13B.pcf.gz", "VELGO_B.FON", "Velgo_b", "Bold", 700),
]


def read_bdf(path):
    """Returns {codepoint: (bbx_w, bbx_h, x_off, y_off, rows)} for every encoded glyph."""
    glyphs = {}
    with open(path, encoding="latin-1") as f:
        lines = iter(f.read().splitlines())
    for line in lines:
        if not line.startswith("STARTCHAR"):
            continue
        code, bbx, rows = None, None, []
        for line in lines:
            if line.startswith("ENCODING"):
                code = int(line.split()[1])
            elif line.startswith("BBX"):
                bbx = tuple(int(v) for v in line.split()[1:5])
            elif line == "BITMAP":
                for line in lines:
                    if line == "ENDCHAR":
                        break
                    rows.append(int(line, 16) if line else 0)
                break
        if code is None or code < 0 or bbx is None:
            continue
        glyphs[code] = (*bbx, rows)
    return glyphs


def pixels(glyph):
    """Yields (x, y) of every set pixel, x from the origin, y upwards from the baseline."""
    w, h, x_off, y_off, rows = glyph
    row_bits = ((w + 7) // 8) * 8
    for r, bits in enumerate(rows):
        for c in range(w):
            if bits & (1 << (row_bits - 1 - c)):
                yield x_off + c, y_off + (h - 1 - r)


def build(source, output, family, weight, os2_weight, workdir):
    strike = fontforge.open(os.path.join(SOURCE_DIR, source))
    bdf_base = os.path.join(workdir, family + ".")
    strike.generate(bdf_base, bitmap_type="bdf")
    strike.close()
    bdf = [n for n in os.listdir(workdir) if n.endswith(".bdf")]
    glyphs = read_bdf(os.path.join(workdir, bdf[0]))

    font = fontforge.font()
    font.encoding = "UnicodeFull"
    font.em = EM
    font.ascent = ASCENT * PIXEL
    font.descent = DESCENT * PIXEL
    font.familyname = family
    font.fontname = family if weight == "Regular" else family + "-" + weight
    font.fullname = family if weight == "Regular" else family + " " + weight
    font.weight = weight
    font.os2_weight = os2_weight
    font.macstyle = 1 if weight == "Bold" else 0
    font.copyright = LICENCE + " Derived from the X11 misc-fixed 6x13 faces."
    font.version = "1.0"
    font.appendSFNTName("English (US)", "SubFamily", weight)
    font.appendSFNTName("English (US)", "License", LICENCE)
    for attr in ("os2_winascent_add", "os2_windescent_add", "os2_typoascent_add",
                 "os2_typodescent_add", "hhea_ascent_add", "hhea_descent_add"):
        setattr(font, attr, False)
    font.os2_winascent = ASCENT * PIXEL
    font.os2_windescent = DESCENT * PIXEL
    font.os2_typoascent = ASCENT * PIXEL
    font.os2_typodescent = -DESCENT * PIXEL
    font.os2_typolinegap = 0
    font.hhea_ascent = ASCENT * PIXEL
    font.hhea_descent = -DESCENT * PIXEL
    font.hhea_linegap = 0
    panose = list(font.os2_panose)
    panose[0] = 2                      # Latin text
    panose[2] = 8 if weight == "Bold" else 5
    panose[3] = 9                      # monospaced
    font.os2_panose = tuple(panose)

    notdef = font.createChar(-1, ".notdef")
    notdef.width = ADVANCE * PIXEL
    for code in sorted(glyphs):
        if code > 0x10FFFF:
            continue
        glyph = font.createChar(code)
        pen = glyph.glyphPen()
        for x, y in pixels(glyphs[code]):
            pen.moveTo((x * PIXEL, y * PIXEL))
            pen.lineTo((x * PIXEL, (y + 1) * PIXEL))
            pen.lineTo(((x + 1) * PIXEL, (y + 1) * PIXEL))
            pen.lineTo(((x + 1) * PIXEL, y * PIXEL))
            pen.closePath()
        pen = None
        glyph.removeOverlap()
        glyph.correctDirection()
        # The pen resets the advance: set it after drawing.
        glyph.width = ADVANCE * PIXEL
    font.generate(output, flags=("opentype", "omit-instructions"))
    font.close()


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    # Fixed time stamps in the 'head' table make the output reproducible.
    os.environ.setdefault("SOURCE_DATE_EPOCH", "946684800")
    for source, output, family, weight, os2_weight in FACES:
        with tempfile.TemporaryDirectory() as workdir:
            target = os.path.join(out_dir, output)
            build(source, target + ".ttf", family, weight, os2_weight, workdir)
            os.replace(target + ".ttf", target)
            print("wrote", os.path.normpath(target))


if __name__ == "__main__":
    main()
