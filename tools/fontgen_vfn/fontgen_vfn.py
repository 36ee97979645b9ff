#!/usr/bin/env python3
"""Generates the screen fonts of the shipped look as VFN files (the toolkit's bitmap
font format): 256 glyphs in CP1251 order, taken from the Terminus console fonts of
Debian's console-setup-linux package (PSF with a Unicode table; Terminus Font by
Dimitar Zhekov, SIL Open Font License 1.1, see
/usr/share/doc/console-setup-linux/copyright.fonts.gz).

Terminus is drawn for one-bit pixels, so its glyphs stay sharp where a scalable
font rendered in one-bit mode loses strokes.

VFN: a 16-byte header ("00256", CR LF, two-digit height, CR LF, two-digit width,
CR LF, 0x1A), then each glyph in bands of 8 rows, top band first, one byte per
pixel column, bit k = row 8 * band + k.

Usage: fontgen_vfn.py [--out DIR]     (default: res/fonts beside the project root)
Codes the font lacks stay blank and are reported.
"""
import argparse
import gzip
import os
import sys

CONSOLEFONTS = "/usr/share/consolefonts"
# (output name, PSF file): the face for forms, the one for titles, buttons, menus
# and message texts, and the large one of list entries; the 480 x 800 panel takes
# the 24-pixel face for forms and the two larger ones for the rest.
FONTS = [
    ("screen16.vfn", "CyrSlav-TerminusBold16.psf.gz"),
    ("screen18.vfn", "CyrSlav-TerminusBold18x10.psf.gz"),
    ("screen24.vfn", "CyrSlav-TerminusBold24x12.psf.gz"),
    ("screen28.vfn", "CyrSlav-TerminusBold28x14.psf.gz"),
    ("screen32.vfn", "CyrSlav-TerminusBold32x16.psf.gz"),
]


def read_psf(path):
    """Returns (width, height, glyph rows as lists of ints, unicode -> glyph index)."""
    with gzip.open(path, "rb") as f:
        data = f.read()
    umap = {}
    if data[:2] == b"\x36\x04":  # PSF1: 8 wide, 16-bit Unicode table
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        width, stride, glyph_bytes, offset = 8, 1, height, 4
        pos = offset + count * glyph_bytes
        for i in range(count):
            seq = False
            while pos + 1 < len(data):
                u = data[pos] | data[pos + 1] << 8
                pos += 2
                if u == 0xFFFF:
                    break
                if u == 0xFFFE:
                    seq = True
                elif not seq:
                    umap.setdefault(u, i)
    elif data[:4] == b"\x72\xb5\x4a\x86":  # PSF2: UTF-8 table
        hdr = [int.from_bytes(data[i:i + 4], "little") for i in range(4, 32, 4)]
        _, offset, flags, count, glyph_bytes, height, width = hdr
        stride = (width + 7) // 8
        pos = offset + count * glyph_bytes
        for i in range(count):
            end = data.index(b"\xff", pos)
            for ch in data[pos:end].split(b"\xfe")[0].decode("utf-8"):
                umap.setdefault(ord(ch), i)
            pos = end + 1
    else:
        sys.exit("fontgen_vfn: %s is not a PSF font" % path)
    glyphs = []
    for i in range(count):
        g = data[offset + i * glyph_bytes: offset + (i + 1) * glyph_bytes]
        glyphs.append([int.from_bytes(g[r * stride:(r + 1) * stride], "big") for r in range(height)])
    return width, height, stride, glyphs, umap


def cp1251_unicode(code):
    if code == 0x98:
        return None  # undefined in the code page
    return ord(bytes([code]).decode("cp1251"))


def build(psf_path):
    width, height, stride, glyphs, umap = read_psf(psf_path)
    bands = (height + 7) // 8
    out = bytearray(b"00256\r\n%02d\r\n%02d\r\n\x1a" % (height, width))
    missing = []
    for code in range(256):
        cell = bytearray(bands * width)
        u = None if code < 0x20 or code == 0x7F else cp1251_unicode(code)
        index = umap.get(u) if u is not None else None
        if u is not None and index is None:
            missing.append("%02X(U+%04X)" % (code, u))
        if index is not None:
            rows = glyphs[index]
            for y in range(height):
                for x in range(width):
                    if rows[y] >> (stride * 8 - 1 - x) & 1:
                        cell[(y // 8) * width + x] |= 1 << (y & 7)
        out += cell
    return bytes(out), missing


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(here, "..", "..", "res", "fonts"))
    ap.add_argument("--fonts", default=CONSOLEFONTS)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, psf in FONTS:
        data, missing = build(os.path.join(args.fonts, psf))
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)
        if missing:
            print("fontgen_vfn: %s: blank glyphs for %s" % (name, " ".join(missing)), file=sys.stderr)


if __name__ == "__main__":
    main()
