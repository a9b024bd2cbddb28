"""Failures arrive as lum.Error with the library's code, name and text, and
as the built-in exception that fits."""
import errno
import os
import subprocess
import sys

import pytest

import lum
from conftest import SAMPLES


def test_missing_file():
    with pytest.raises(FileNotFoundError) as e:
        lum.open("/nonexistent/scan.tif")
    err = e.value
    assert isinstance(err, lum.Error) and isinstance(err, lum.FileNotFoundError)
    assert (err.code, err.errno, err.name) == (errno.ENOENT, errno.ENOENT, "ENOENT")
    assert err.text == lum.error_text(errno.ENOENT) and err.filename == "/nonexistent/scan.tif"
    assert "ENOENT" in str(err)


@pytest.mark.parametrize("content,code,name", [
    (b"II*\x00\x08\x00\x00\x00\xff\xff" + bytes(64), 297, "LUM_E_IFD_ENTRIES"),
    (b"MM\x00\x2a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00", 274, "LUM_E_UNSUPPORTED_IMAGE"),  # no entries
])
def test_refused_tiff_files(tmp_path, content, code, name):
    path = tmp_path / "bad.tif"
    path.write_bytes(content)
    with pytest.raises(lum.Error) as e:
        lum.open(path)
    assert (e.value.code, e.value.name) == (code, name)
    assert e.value.text == lum.error_text(code) and not isinstance(e.value, OSError)


def test_bigtiff_is_tiff(tmp_path):
    # A BigTIFF header naming no directory is TIFF that fails with a code,
    # not raw bytes; a whole one is TIFF.
    (tmp_path / "big.tif").write_bytes(b"MM\x00\x2b\x00\x08\x00\x00" + bytes(64))
    with pytest.raises(lum.Error) as e:
        lum.identify(tmp_path / "big.tif")
    assert e.value.code > 0
    with lum.create(tmp_path / "whole.tif", format="bigtiff") as g:
        g.add_page(GRAY, b"x")
    assert lum.identify(tmp_path / "whole.tif") == ("tiff", 1)


GRAY = {"width": 1, "height": 1, "bits_per_sample": [8], "samples_per_pixel": 1, "compression": 1,
        "image_type": 11, "rows_per_strip": 1}


def write_to_read_only(tmp_path):
    with lum.open(SAMPLES / "rgb-lzw-be.tif") as f:
        f.add_page(GRAY, b"x")


@pytest.mark.parametrize("call,code,builtin", [
    (lambda t: lum.open(t), errno.EISDIR, IsADirectoryError),
    (lambda t: lum.create(t / "no" / "x.tif"), errno.ENOENT, FileNotFoundError),
    (lambda t: lum.create(t, "tiff"), errno.EEXIST, FileExistsError),
    (write_to_read_only, errno.EACCES, PermissionError),
    (lambda t: lum.open("/dev/null"), errno.ESPIPE, None),
    (lambda t: lum.extract(SAMPLES / "rgb.bmp", 1, t / "x.bmp"), 293, None),
], ids=["directory", "no-folder", "exists", "read-only", "device", "not-tiff"])
def test_codes_map_to_builtins(tmp_path, call, code, builtin):
    with pytest.raises(lum.Error) as e:
        call(tmp_path)
    assert e.value.code == code
    if builtin is None:
        assert not isinstance(e.value, OSError)
    else:
        assert isinstance(e.value, builtin) and e.value.errno == code
    assert e.value.text == lum.error_text(code)


def test_mode_is_checked():
    with pytest.raises(ValueError):
        lum.open(SAMPLES / "rgb.pcx", "w")


def test_library_codes_have_names():
    assert lum.Error(289).name == "LUM_E_PAGE_NUMBER"
    assert lum.Error(errno.EPERM).name == "EPERM"
    assert isinstance(lum.FileNotFoundError(2), OSError)


def test_thousands_of_failed_opens_leave_the_table_free(tmp_path):
    bad = tmp_path / "bad.tif"
    bad.write_bytes(b"II*\x00\xff\xff\xff\x7f")  # first directory past the end
    for k in range(5000):
        with pytest.raises(lum.Error):
            lum.open(tmp_path / "missing" if k % 2 else bad)
    # Every slot is still free: twenty files open at once.
    files = [lum.open(SAMPLES / "rgb.bmp") for _ in range(20)]
    try:
        assert all(len(f.pages) == 1 for f in files)
    finally:
        for f in files:
            f.close()


def test_table_size_is_set_before_the_first_open():
    lum.identify(SAMPLES / "rgb.pcx")  # a descriptor was handed out: the size is fixed
    with pytest.raises(lum.Error) as e:
        lum.set_table_size(100)
    assert e.value.code == errno.EBUSY
    lum.set_table_size(20)  # the current size is always accepted
    script = """
import lum, sys
try:
    lum.set_table_size(19)
except lum.Error as e:
    assert e.code == 22, e
lum.set_table_size(64)
files = [lum.open(sys.argv[1]) for _ in range(60)]
print(len(files))
"""
    out = subprocess.run([sys.executable, "-c", script, str(SAMPLES / "rgb.pcx")], capture_output=True,
                         text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "60"


def test_version():
    major, minor, patch = (int(x) for x in lum.version().split("."))
    assert (major, minor, patch) >= (1, 0, 0)
