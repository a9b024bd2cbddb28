"""The bundled samples, read through the module, agree with lumtool."""
import json
import pathlib
import subprocess

import pytest

import lum
from conftest import SAMPLES

IMAGES = sorted(p for p in SAMPLES.iterdir() if lum.identify(p)[1] > 0)


def test_every_image_sample_is_found():
    assert len(IMAGES) >= 10
    assert lum.identify(SAMPLES / "bilevel-g4-3pages.tif") == ("tiff", 3)
    assert lum.identify(SAMPLES / "README.md") == ("raw", 0)


@pytest.mark.parametrize("path", IMAGES, ids=lambda p: p.name)
def test_pages_match_lumtool_info_and_dump(lumtool, path):
    info = json.loads(subprocess.run([lumtool, "info", "--json", str(path)], check=True,
                                     capture_output=True).stdout)
    with lum.open(path) as f:
        assert f.format == info["format_name"]
        assert len(f.pages) == info["pages"]
        for page, want in zip(f.pages, info["page_info"]):
            assert page.info.as_dict() == want["info"]
            assert page.strip_sizes == want["strip_sizes"]
            assert page.stored_bytes == want["stored_bytes"]
            assert page.texts == want["texts"]
            assert page.jpeg == want.get("jpeg")
            dumped = subprocess.run([lumtool, "dump", str(path), str(page.number)], check=True,
                                    capture_output=True).stdout
            data = page.data()
            assert data == dumped and len(data) == page.stored_bytes
            strips = page.strips()
            assert b"".join(strips) == data
            if page.strip_sizes:
                assert [len(s) for s in strips] == page.strip_sizes


def test_indexing_slices_and_iteration_agree():
    with lum.open(SAMPLES / "bilevel-g4-3pages.tif") as f:
        data = [p.data() for p in f.pages]
        assert len(set(data)) == 3
        assert f.pages[-1].data() == data[2] and f.pages[-3].number == 1
        assert [p.number for p in f.pages[::-2]] == [3, 1]
        assert [p.data() for p in f.pages[1:]] == data[1:]
        # Random access: pages out of order, and one page twice.
        assert [f.pages[k].data() for k in (2, 0, 2, 1)] == [data[2], data[0], data[2], data[1]]
        for bad in (3, -4):
            with pytest.raises(IndexError):
                f.pages[bad]
    with pytest.raises(ValueError):
        f.pages[0].data()  # the file is closed


def test_palettes():
    with lum.open(SAMPLES / "gray-palette-packbits-be.tif") as f:
        assert f.pages[0].palette() is None  # the grey page
        pal = f.pages[1].palette()
        assert len(pal) == 256 and all(0 <= c <= 65535 for rgb in pal for c in rgb)
    with lum.open(SAMPLES / "gray.gif") as f:
        pal = f.pages[0].palette()
        assert pal[:2] == [(0, 0, 0), (8, 8, 8)]
    with lum.open(SAMPLES / "rgb-lzw-be.tif") as f:
        assert f.pages[0].palette() is None


def _pillow_pixels(source, frame=0):
    from PIL import Image
    with Image.open(source) as im:
        im.seek(frame)
        im.load()
        return im.mode, im.size, im.tobytes()


def _tiff_pages():
    """(path, page number from 0) of every sample page, each TIFF can hold or not."""
    out = []
    for path in IMAGES:
        with lum.open(path) as f:
            out += [(path, k) for k in range(len(f.pages))]
    return out


@pytest.mark.parametrize("path,k", _tiff_pages(), ids=lambda v: getattr(v, "name", str(v)))
def test_to_tiff_decodes_to_the_source_pixels(path, k):
    import io
    with lum.open(path) as f:
        page = f.pages[k]
        if f.format != "tiff":
            with pytest.raises(lum.Error) as e:
                page.to_tiff()
            assert e.value.code == 293 and "cannot hold" in e.value.text and f.format.upper() in e.value.text
            return
        made = page.to_tiff()
        data = page.data()
    with _opened(made) as g:
        assert len(g.pages) == 1 and g.pages[0].data() == data  # the stored data, unchanged
    assert _pillow_pixels(io.BytesIO(made)) == _pillow_pixels(path, k)


class _opened:
    """A lum file over bytes, through a scratch file."""

    def __init__(self, data):
        import tempfile
        self._dir = tempfile.TemporaryDirectory()
        self._path = pathlib.Path(self._dir.name) / "page.tif"
        self._path.write_bytes(data)

    def __enter__(self):
        self._f = lum.open(self._path)
        return self._f

    def __exit__(self, *exc):
        self._f.close()
        self._dir.cleanup()


def test_to_tiff_of_block_pages_and_refusals(tmp_path):
    import io
    src = SAMPLES / "bilevel-g4-3pages.tif"
    blk = tmp_path / "pages.blk"
    with lum.open(src) as f, lum.create(blk, "block") as g:
        g.add_page(f.pages[0].info, f.pages[0].data())
        # Five G4 strips coded apart are no one block page: refused, and the
        # file goes on taking pages.
        with pytest.raises(lum.Error, match="5 separately compressed strips"):
            g.add_page(f.pages[2].info, f.pages[2].data())
        g.add_page(f.pages[1].info, f.pages[1].data())
    with lum.open(blk) as g:
        assert len(g.pages) == 2
        made = [p.to_tiff() for p in g.pages]
        # A second call on the same page, after others: the same file.
        assert g.pages[0].to_tiff() == made[0]
    for k, tif in enumerate(made):
        assert _pillow_pixels(io.BytesIO(tif)) == _pillow_pixels(src, k)
    with lum.open(SAMPLES / "rgb.pcx") as f:
        with pytest.raises(lum.Error, match="PCX pages are stored in a form TIFF cannot hold"):
            f.pages[0].to_tiff()
    with pytest.raises(ValueError):
        f.pages[0].to_tiff()  # closed


def test_to_tiff_follows_the_pages_as_an_open_edit_has_them(tmp_path):
    import io
    import shutil
    work = tmp_path / "edit.tif"
    shutil.copy(SAMPLES / "bilevel-g4-3pages.tif", work)
    with lum.open(work, "r+") as f:
        f.move(1, 3)  # pending until close; the descriptor already shows it
        first = f.pages[0].to_tiff()
    assert _pillow_pixels(io.BytesIO(first)) == _pillow_pixels(SAMPLES / "bilevel-g4-3pages.tif", 2)
