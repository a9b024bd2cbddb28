"""lum.check: the library's structural check, as lumtool check --json gives it."""
import json
import subprocess

import pytest

import lum
from conftest import SAMPLES

IMAGES = sorted(p for p in SAMPLES.iterdir() if lum.identify(p)[1] > 0)


@pytest.mark.parametrize("path", IMAGES, ids=lambda p: p.name)
def test_samples_check_clean_and_agree_with_lumtool(lumtool, path):
    result = lum.check(path)
    assert result["problems"] == []
    assert (result["errors"], result["warnings"]) == (0, 0)
    assert result["pages"] == lum.identify(path)[1]
    out = json.loads(subprocess.run([lumtool, "check", "--json", str(path)], capture_output=True,
                                    check=True, text=True).stdout)
    assert out["pages"] == result["pages"] and out["problems"] == []


def test_damage_is_reported_not_raised(lumtool, tmp_path):
    data = bytearray((SAMPLES / "two-pages.dcx").read_bytes())
    data[8:12] = (4).to_bytes(4, "little")  # page 2 inside the page table
    path = tmp_path / "bad.dcx"
    path.write_bytes(bytes(data))
    result = lum.check(path)
    assert result["format"] == "dcx"
    assert result["errors"] >= 1
    first = result["problems"][0]
    assert (first["page"], first["severity"], first["name"]) == (2, "error", "dcx_page_in_table")
    out = json.loads(subprocess.run([lumtool, "check", "--json", str(path)], capture_output=True,
                                    text=True).stdout)
    assert out["problems"] == result["problems"]


def test_unreadable_paths_raise(tmp_path):
    with pytest.raises(FileNotFoundError) as e:
        lum.check(tmp_path / "missing.tif")
    assert isinstance(e.value, lum.Error)
    with pytest.raises(lum.Error):
        lum.check(tmp_path)
