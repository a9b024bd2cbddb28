#!/bin/sh
# Regenerates the sample files in this directory from Debian's netpbm,
# libtiff-tools, libjpeg-turbo-progs, ImageMagick 6 and Python 3.
# Everything is built from deterministic ramps and text, so a rerun gives
# the same pixels (encoders may still differ in their bytes).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Three bilevel pages of different sizes, each with its number drawn in and a
# PageName, so a page-order mistake shows at once. Little-endian, CCITT G4;
# page 3 is split into 16-row strips.
pbmtext "page 1" | pnmpad -white -width 96 -height 40 > p1.pbm
pbmtext "page 2" | pnmpad -white -width 128 -height 56 > p2.pbm
pbmtext "page 3" | pnmpad -white -width 160 -height 72 > p3.pbm
pnmtotiff -g4 -xresolution 200 -yresolution 200 p1.pbm > p1.tif
pnmtotiff -g4 -xresolution 200 -yresolution 100 p2.pbm > p2.tif
pnmtotiff -g4 -xresolution 300 -yresolution 300 -rowsperstrip 16 p3.pbm > p3.tif
tiffcp -L p1.tif p2.tif p3.tif g4.tif
tiffset -d 0 -s PageName "page 1" g4.tif
tiffset -d 1 -s PageName "page 2" g4.tif
tiffset -d 2 -s PageName "page 3" g4.tif
cp g4.tif "$here/bilevel-g4-3pages.tif"

# RGB ramps, big-endian, LZW with horizontal differencing, 8 rows a strip.
pgmramp -lr 48 32 > r.pgm
pgmramp -tb 48 32 > g.pgm
pgmramp -rect 48 32 > b.pgm
rgb3toppm r.pgm g.pgm b.pgm > rgb.ppm
pnmtotiff -truecolor -none rgb.ppm > rgb.tif
tiffcp -B -c lzw:2 -r 8 rgb.tif "$here/rgb-lzw-be.tif"

# Two pages of different image types, PackBits, big-endian: 8-bit gray with
# zero as white (40 x 30), then a palette page (36 x 28).
pgmramp -diag 40 30 > gray.pgm
pnmtotiff -none -miniswhite gray.pgm > gray.tif
pgmramp -lr 36 28 | pgmtoppm red-blue | pnmquant 16 > pal.ppm
pnmtotiff -none pal.ppm > pal.tif
tiffcp -B -c packbits gray.tif pal.tif "$here/gray-palette-packbits-be.tif"

# A small colour JPEG (JFIF), 40 x 30, 2x2 chroma sub-sampling.
pnmscale -xsize 40 -ysize 30 rgb.ppm > small.ppm
cjpeg -quality 75 -sample 2x2 small.ppm > small.jpg
cp small.jpg "$here/photo.jpg"

# The same JPEG stream wrapped as an old-style JPEG TIFF page (Compression 6
# with the interchange tags), which no Debian tool writes any more.
/usr/bin/python3 - small.jpg "$here/ycbcr-ojpeg.tif" <<'PY'
import struct, sys
jpeg = open(sys.argv[1], 'rb').read()
w, h = 40, 30
entries = []  # (tag, type, count, value bytes)
def short(tag, *v): entries.append((tag, 3, len(v), struct.pack('<%dH' % len(v), *v)))
def long_(tag, *v): entries.append((tag, 4, len(v), struct.pack('<%dI' % len(v), *v)))
data_at = 8
ifd_at = data_at + len(jpeg) + (len(jpeg) & 1)
short(256, w); short(257, h)
bps_at = None
short(258, 8, 8, 8)
short(259, 6); short(262, 6)
long_(273, data_at)
short(277, 3); short(278, h)
long_(279, len(jpeg))
short(284, 1)
short(512, 1)
long_(513, data_at); long_(514, len(jpeg))
short(530, 2, 2)
entries.sort()
count = len(entries)
extra_at = ifd_at + 2 + 12 * count + 4
out = bytearray(b'II*\0' + struct.pack('<I', ifd_at))
out += jpeg + b'\0' * (ifd_at - data_at - len(jpeg))
table = bytearray(struct.pack('<H', count))
extra = bytearray()
for tag, typ, n, val in entries:
    if len(val) <= 4:
        table += struct.pack('<HHI', tag, typ, n) + val.ljust(4, b'\0')
    else:
        table += struct.pack('<HHII', tag, typ, n, extra_at + len(extra))
        extra += val
table += struct.pack('<I', 0)
open(sys.argv[2], 'wb').write(bytes(out + table + extra))
PY

# The single-image formats, from the same ramps.
pnmscale -xsize 24 -ysize 16 rgb.ppm > tiny.ppm
ppmtobmp tiny.ppm > "$here/rgb.bmp"
ppmtopcx tiny.ppm > "$here/rgb.pcx"
ppmtotga -rgb tiny.ppm > "$here/rgb.tga"
pgmramp -lr 32 24 | ppmtogif > "$here/gray.gif"

# A two-page DCX from two PCX images of different sizes.
pnmscale -xsize 20 -ysize 12 rgb.ppm | ppmtopcx > d1.pcx
pnmscale -xsize 28 -ysize 18 rgb.ppm | ppmtopcx > d2.pcx
/usr/bin/convert d1.pcx d2.pcx "DCX:$here/two-pages.dcx"

# A headerless CCITT G3 stream: nothing in its first bytes names a format,
# so it opens as raw data.
pbmtog3 p1.pbm > "$here/page1.g3"
