"""The built extension: what it exports and what it needs at run time."""
import shutil
import subprocess

import pytest

from lum import _lum


@pytest.mark.skipif(not shutil.which("nm"), reason="needs nm")
def test_exports_only_its_init_function():
    out = subprocess.run(["nm", "-D", "--defined-only", _lum.__file__], check=True, capture_output=True,
                         text=True).stdout
    assert [line.split()[-1] for line in out.splitlines() if line.strip()] == ["PyInit__lum"]


@pytest.mark.skipif(not shutil.which("ldd"), reason="needs ldd")
def test_needs_no_shared_lum_library():
    out = subprocess.run(["ldd", _lum.__file__], check=True, capture_output=True, text=True).stdout
    assert "liblum" not in out

