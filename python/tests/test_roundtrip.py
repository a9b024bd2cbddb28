"""Pages written with the module read back exactly, and an independent
reader (Pillow) sees the pixels that were written."""
import struct

import pytest
from PIL import Image

import lum
from conftest import SAMPLES, gray_page, rgb_page


def bilevel_page(width, height):
    # 1 bit, white is 0; rows padded to whole bytes.
    row = (width + 7) // 8
    data = bytes((0xF0 if (y // 2) % 2 else 0x0F) for y in range(height) for _ in range(row))
    info = dict(width=width, height=height, bits_per_sample=[1], samples_per_pixel=1, compression=1,
                image_type=9, rows_per_strip=height, x_res_num=300, x_res_den=1, y_res_num=300,
                y_res_den=1, res_unit=2)
    return info, data


def test_tiff_pages_round_trip_exactly_and_decode(tmp_path):
    path = tmp_path / "out.tif"
    pages = [gray_page(13, 7, lambda x, y: x * 19 + y), bilevel_page(16, 6), rgb_page(5, 3)]
    texts = {"PageName": "first", "DocumentName": "näme"}
    with lum.create(path) as g:
        g.add_page(pages[0][0], pages[0][1], texts=texts)
        for info, data in pages[1:]:
            g.add_page(info, data)
    with lum.open(path) as f:
        assert (f.format, len(f.pages)) == ("tiff", 3)
        for page, (info, data) in zip(f.pages, pages):
            assert page.data() == data
            assert b"".join(page.strips()) == data
            got = page.info
            for key in ("width", "height", "compression", "image_type", "x_res_num", "samples_per_pixel"):
                assert getattr(got, key) == info[key], key
        # The writer names itself as the Software of every page it writes.
        written = f.pages[0].texts
        assert written.pop("Software") == f.pages[-1].texts["Software"] != ""
        assert written == texts
    im = Image.open(path)
    assert im.n_frames == 3
    assert im.mode == "L" and im.tobytes() == pages[0][1]
    im.seek(1)
    assert im.mode == "1" and im.size == (16, 6)
    # White-is-zero: Pillow shows set bits as black.
    assert bytes(255 - b for b in im.convert("L").tobytes()[:16]) == bytes(
        255 if (0x0F >> (7 - x % 8)) & 1 else 0 for x in range(16))
    im.seek(2)
    assert im.tobytes() == pages[2][1]


def test_tiff_page_in_strips(tmp_path):
    info, data = gray_page(6, 5, lambda x, y: 40 * y + x)
    info.update(rows_per_strip=2, strip_count=3)
    pieces = [data[0:12], data[12:24], data[24:30]]
    with lum.create(tmp_path / "s.tif") as g:
        g.add_page(info, pieces)
        g.add_page(*gray_page(2, 2, lambda x, y: 7))  # one strip again after
    with lum.open(tmp_path / "s.tif") as f:
        assert f.pages[0].strip_sizes == [12, 12, 6]
        assert f.pages[0].strips() == pieces
        assert f.pages[1].strips() == [bytes([7] * 4)]
    im = Image.open(tmp_path / "s.tif")
    assert im.tobytes() == data
    im.seek(1)
    assert im.tobytes() == bytes([7] * 4)


@pytest.mark.parametrize("name", ["gray-palette-packbits-be.tif", "rgb-lzw-be.tif", "bilevel-g4-3pages.tif"])
def test_copy_page_by_page_keeps_strips_texts_and_palette(tmp_path, name):
    copy = tmp_path / "copy.tif"
    with lum.open(SAMPLES / name) as src, lum.create(copy) as g:
        for p in src.pages:
            g.add_page(p.info, p.data())
    with lum.open(SAMPLES / name) as a, lum.open(copy) as b:
        assert len(a.pages) == len(b.pages)
        for p, q in zip(a.pages, b.pages):
            assert q.strips() == p.strips()  # several LZW strips stay apart
            assert q.texts.items() >= p.texts.items()
            assert q.palette() == p.palette()
            assert (q.info.width, q.info.compression) == (p.info.width, p.info.compression)
    want, got = Image.open(SAMPLES / name), Image.open(copy)
    for k in range(want.n_frames):
        want.seek(k)
        got.seek(k)
        assert got.tobytes() == want.tobytes()


@pytest.mark.parametrize("fmt,pages", [("pcx", 1), ("dcx", 3)])
def test_pcx_and_dcx_encode_rows_that_pillow_decodes(tmp_path, fmt, pages):
    info, rgb = rgb_page(9, 5)  # odd width: PCX pads each plane's line
    path = tmp_path / ("out." + fmt)
    with lum.create(path, fmt) as g:
        for _ in range(pages):
            g.add_page(info, rgb)
    with lum.open(path) as f:
        assert (f.format, len(f.pages)) == (fmt, pages)
        stored = [p.data() for p in f.pages]
        assert (f.pages[-1].info.width, f.pages[-1].info.height) == (9, 5)
    assert stored[0] and all(s == stored[0] for s in stored)
    # The codes give the 5 rows of 3 planes of 9 bytes and end there: the
    # writer codes no rows past the page's height.
    given = at = 0
    while at < len(stored[0]) and given < 5 * 3 * 9:
        run = stored[0][at] >= 0xC0
        given += stored[0][at] & 0x3F if run else 1
        at += 2 if run else 1
    assert (given, at) == (5 * 3 * 9, len(stored[0]))
    im = Image.open(path)
    assert getattr(im, "n_frames", 1) == pages
    for k in range(pages):
        im.seek(k)
        assert im.convert("RGB").tobytes() == rgb


def test_bmp_takes_and_gives_its_stored_rows(tmp_path):
    info, rgb = rgb_page(6, 4)
    row = 6 * 3
    pad = (-row) % 4
    # Stored as BMP stores them: bottom row first, BGR, rows padded to 4 bytes.
    stored = b"".join(b"".join(bytes(rgb[y * row + 3 * x:y * row + 3 * x + 3][::-1]) for x in range(6)) + b"\0" * pad
                      for y in reversed(range(4)))
    path = tmp_path / "out.bmp"
    with lum.create(path, "bmp") as g:
        g.add_page(info, stored)
    with lum.open(path) as f:
        assert f.format == "bmp"
        assert f.pages[0].data() == stored
    assert Image.open(path).convert("RGB").tobytes() == rgb


def test_block_round_trip_and_back_to_tiff(tmp_path):
    info, data = bilevel_page(40, 30)
    with lum.create(tmp_path / "a.blk", "block") as g:
        g.add_page(info, data)
        g.add_page(*gray_page(3, 3, lambda x, y: x + y))
    with lum.open(tmp_path / "a.blk") as f, lum.create(tmp_path / "b.tif") as t:
        assert (f.format, len(f.pages)) == ("block", 2)
        p = f.pages[0]
        assert p.data() == data
        assert (p.info.width, p.info.height, p.info.x_res_num) == (40, 30, 300)
        assert f.pages[1].data() == gray_page(3, 3, lambda x, y: x + y)[1]
        t.add_page(p.info, p.data())  # a block page crosses into TIFF
    with lum.open(tmp_path / "b.tif") as f:
        assert f.pages[0].data() == data
    assert Image.open(tmp_path / "b.tif").size == (40, 30)


def test_created_file_refuses_what_does_not_fit(tmp_path):
    with pytest.raises(ValueError):
        lum.create(tmp_path / "x.gif", "gif")
    info, data = gray_page(4, 4, lambda x, y: 0)
    with lum.create(tmp_path / "one.bmp", "bmp") as g:
        with pytest.raises(ValueError):
            g.add_page(info, b"")
        with pytest.raises(ValueError):
            g.add_page(dict(info, width=-1), data)
    with pytest.raises(lum.FileExistsError) as e:
        lum.create(tmp_path / "one.bmp", "bmp")
    assert e.value.code == 17 and e.value.name == "EEXIST"


def test_copy_merges_files_with_the_library_page_copy(tmp_path):
    names = ["bilevel-g4-3pages.tif", "gray-palette-packbits-be.tif", "rgb-lzw-be.tif"]
    merged = tmp_path / "merged.tif"
    sources = []
    for n in names:
        with lum.open(SAMPLES / n) as s:
            sources += [(n, k) for k in range(len(s.pages))]
    assert lum.copy([SAMPLES / n for n in names], merged) == len(sources)
    # Every page as its source holds it, in order; Pillow decodes the same pixels.
    with lum.open(merged) as m:
        assert len(m.pages) == len(sources)
        for q, (n, k) in zip(m.pages, sources):
            with lum.open(SAMPLES / n) as s:
                p = s.pages[k]
                assert q.strips() == p.strips() and q.palette() == p.palette()
                want = Image.open(SAMPLES / n)
                want.seek(k)
                got = Image.open(merged)
                got.seek(q.number - 1)
                assert got.tobytes() == want.tobytes()
    # Never over an existing file; a failed copy leaves no output, no work file.
    with pytest.raises(lum.FileExistsError):
        lum.copy(SAMPLES / names[0], merged)
    (tmp_path / "bad.tif").write_bytes(b"II*\0" + b"\xff" * 12)
    with pytest.raises(lum.Error):
        lum.copy([SAMPLES / names[0], tmp_path / "bad.tif"], tmp_path / "out.tif")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.tif", "merged.tif"]
    # A page of several coded strips cannot become one block page: refused, nothing left.
    with pytest.raises(lum.Error):
        lum.copy(SAMPLES / names[0], tmp_path / "pages.blk", format="block")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.tif", "merged.tif"]
    # One-strip pages go into the block format and back into TIFF unchanged.
    one = tmp_path / "one.tif"
    with lum.create(one) as g:
        for w in (64, 40):
            g.add_page(*bilevel_page(w, 16))
    assert lum.copy(one, tmp_path / "pages.blk", format="block") == 2
    assert lum.copy(tmp_path / "pages.blk", tmp_path / "back.tif") == 2
    # And from the block file into another one, every page as it was.
    assert lum.copy([tmp_path / "pages.blk", one], tmp_path / "again.blk", format="block") == 4
    with lum.open(one) as a, lum.open(tmp_path / "back.tif") as b, lum.open(tmp_path / "again.blk") as c:
        assert [p.data() for p in b.pages] == [p.data() for p in a.pages]
        assert [p.info.width for p in b.pages] == [64, 40]
        assert [p.data() for p in c.pages] == 2 * [p.data() for p in a.pages]


def test_pcx_and_dcx_copies_go_through_the_library_page_copy(tmp_path):
    sources = [SAMPLES / "two-pages.dcx", SAMPLES / "rgb.pcx"]
    merged = tmp_path / "merged.dcx"
    assert lum.copy(sources, merged, format="dcx") == 3
    want = []
    for s in sources:
        with lum.open(s) as f:
            want += [(s, k, p.data(), p.info.width) for k, p in enumerate(f.pages)]
    with lum.open(merged) as m:
        assert [(p.data(), p.info.width) for p in m.pages] == [(d, w) for _, _, d, w in want]
    for k, (s, n, _, _) in enumerate(want):
        a, b = Image.open(s), Image.open(merged)
        a.seek(n)
        b.seek(k)
        assert b.tobytes() == a.tobytes()
    # One page into PCX, and back into DCX: its stored rows as they were.
    assert lum.copy(SAMPLES / "rgb.pcx", tmp_path / "one.pcx", format="pcx") == 1
    assert lum.copy(tmp_path / "one.pcx", tmp_path / "one.dcx", format="dcx") == 1
    with lum.open(tmp_path / "one.dcx") as f:
        assert [p.data() for p in f.pages] == [want[2][2]]
    assert Image.open(tmp_path / "one.pcx").tobytes() == Image.open(SAMPLES / "rgb.pcx").tobytes()
    # Two pages cannot go into one PCX file: refused, nothing left behind.
    with pytest.raises(lum.Error):
        lum.copy(SAMPLES / "two-pages.dcx", tmp_path / "two.pcx", format="pcx")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["merged.dcx", "one.dcx", "one.pcx"]


@pytest.mark.parametrize("name", ["rgb-lzw-be.tif", "bilevel-g4-3pages.tif"])
def test_bigtiff_copies_keep_every_page_and_pillow_agrees(tmp_path, name):
    big = tmp_path / "big.tif"
    with lum.open(SAMPLES / name) as src, lum.create(big, format="bigtiff") as g:
        for p in src.pages:
            g.add_page(p.info, p.strips())
    head = big.read_bytes()[:16]
    assert head[2:4] in (b"\x2b\x00", b"\x00\x2b") and head[4:8] in (b"\x08\x00\x00\x00", b"\x00\x08\x00\x00")
    with lum.open(SAMPLES / name) as src, lum.open(big) as f:
        assert f.format == "tiff" and f.bigtiff and not src.bigtiff
        assert len(f.pages) == len(src.pages)
        for a, b in zip(src.pages, f.pages):
            assert b.strips() == a.strips()
            assert b.info.width == a.info.width and b.info.height == a.info.height
    with lum.open(SAMPLES / name) as src:
        first = src.pages[0]
        if first.info.compression == 5:
            assert Image.open(big).tobytes() == Image.open(SAMPLES / name).tobytes()


def test_bigtiff_is_chosen_only_for_tiff(tmp_path):
    with pytest.raises(ValueError):
        lum.create(tmp_path / "x.gif", format="gif")
    with lum.create(tmp_path / "plain.tif") as g:
        g.add_page(*gray_page(4, 2, lambda x, y: x))
    with lum.open(tmp_path / "plain.tif") as f:
        assert not f.bigtiff


def test_tags_are_listed_and_copies_keep_them(tmp_path):
    numpy = pytest.importorskip("numpy")
    tifffile = pytest.importorskip("tifffile")
    src, out = tmp_path / "tags.tif", tmp_path / "copy.tif"
    pixels = numpy.arange(128, dtype=numpy.uint8).reshape(8, 16)
    tifffile.imwrite(src, pixels, metadata=None,
                     extratags=[(65000, "s", 0, "archive box 12", True), (65001, "I", 3, (1, 2, 0xDEADBEEF), True)])
    with lum.open(src) as f:
        page = f.pages[0]
        tags = {t["tag"]: t for t in page.tags()}
        assert page.info.width == 16  # the description is as before
    assert tags[65000]["type"] == 2 and tags[65000]["value"] == b"archive box 12\0"
    fmt = "<3I" if tags[65001]["byte_order"] == "II" else ">3I"
    assert struct.unpack(fmt, tags[65001]["value"]) == (1, 2, 0xDEADBEEF)
    assert not tags[65001]["directories"]
    # The copy carries them; tifffile reads them and the same pixels back.
    assert lum.copy(src, out, format="tiff") == 1
    with tifffile.TiffFile(out) as t:
        assert t.pages[0].tags[65000].value == "archive box 12"
        assert tuple(t.pages[0].tags[65001].value) == (1, 2, 0xDEADBEEF)
        assert (t.pages[0].asarray() == pixels).all()
    # Durable files are written and read as any other.
    with lum.create(tmp_path / "durable.tif", durable=True) as g:
        g.add_page(*bilevel_page(64, 16))
    with lum.open(tmp_path / "durable.tif", "r+", durable=True) as f:
        assert len(f.pages) == 1
