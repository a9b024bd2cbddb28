"""The bundled samples, read through the module, agree with lumtool."""
import json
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
