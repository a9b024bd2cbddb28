"""Page management on a multi-page TIFF, checked with Pillow and tiffinfo."""
import shutil
import subprocess

import pytest
from PIL import Image

import lum
from conftest import SAMPLES, gray_page


def five_pages(path):
    """A TIFF whose page k (from 1) is 4 x 2 pixels of value 10 * k."""
    with lum.create(path) as g:
        for k in range(1, 6):
            g.add_page(*gray_page(4, 2, lambda x, y, k=k: 10 * k))
    return path


def values(path):
    """Each page's pixel value, as Pillow decodes them."""
    im = Image.open(path)
    out = []
    for k in range(im.n_frames):
        im.seek(k)
        out.append(im.getpixel((0, 0)) // 10)
    return out


def test_delete_and_extract(tmp_path):
    path = five_pages(tmp_path / "five.tif")
    lum.extract(path, 4, tmp_path / "four.tif")
    assert values(tmp_path / "four.tif") == [4]
    lum.delete_pages(path, 2, 3)
    assert values(path) == [1, 4, 5]
    with pytest.raises(lum.Error) as e:
        lum.extract(path, 9, tmp_path / "nine.tif")
    assert e.value.name == "LUM_E_PAGE_RANGE"
    with pytest.raises(lum.FileExistsError):
        lum.extract(path, 1, tmp_path / "four.tif")
    with pytest.raises(FileNotFoundError):
        lum.delete_pages(tmp_path / "none.tif", 1, 1)


def test_move_and_reorder_take_effect_at_close(tmp_path):
    path = five_pages(tmp_path / "five.tif")
    with lum.open(path, "r+") as f:
        f.move(1, 4)
    assert values(path) == [4, 1, 2, 3, 5]
    with lum.open(path, "r+") as f:
        f.reorder([4, 3, 2])  # places 2 to 4 of what is now 4,1,2,3,5
    assert values(path) == [4, 3, 2, 1, 5]
    with lum.open(path) as f:
        assert [p.data()[0] // 10 for p in f.pages] == values(path)


def test_reorder_covers_a_run_of_places(tmp_path):
    path = five_pages(tmp_path / "five.tif")
    with lum.open(path, "r+") as f:
        f.reorder([3, 4, 2])
        for bad in ([1, 3], [2, 2], [5, 6], []):
            with pytest.raises(ValueError):
                f.reorder(bad)
        with pytest.raises(ValueError):
            f.move(3, 2)
    assert values(path) == [1, 3, 4, 2, 5]
    with lum.open(path) as f, pytest.raises(lum.Error):
        f.move(1, 2)  # not open for update


def test_index_matches_lumtool_index(tmp_path, lumtool):
    # Files the module writes carry an index already; the sample does not.
    assert lum.index(five_pages(tmp_path / "five.tif")) == 0
    ours, theirs = tmp_path / "ours.tif", tmp_path / "theirs.tif"
    for p in (ours, theirs):
        shutil.copyfile(SAMPLES / "bilevel-g4-3pages.tif", p)
    before = ours.read_bytes()
    added = lum.index(ours)
    subprocess.run([lumtool, "index", str(theirs)], check=True, capture_output=True)
    after = ours.read_bytes()
    assert added > 0 and len(after) == len(before) + added
    assert after == theirs.read_bytes()
    assert lum.index(ours) == 0 and ours.read_bytes() == after
    with lum.open(SAMPLES / "bilevel-g4-3pages.tif") as a, lum.open(ours) as b:
        assert [p.data() for p in a.pages] == [p.data() for p in b.pages]
    if shutil.which("tiffinfo"):
        out = subprocess.run(["tiffinfo", str(ours)], capture_output=True, text=True)
        assert out.returncode == 0 and out.stdout.count("=== TIFF directory") == 3
    with pytest.raises(lum.Error) as e:
        lum.index(SAMPLES / "rgb.pcx")
    assert e.value.name == "LUM_E_NOT_SUPPORTED"
    with pytest.raises(FileNotFoundError):
        lum.index(tmp_path / "missing.tif")
