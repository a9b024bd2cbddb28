"""Shared fixtures: the sample files, lumtool, and page makers whose pixels
are known in advance."""
import os
import pathlib
import shutil

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "samples"


@pytest.fixture(scope="session")
def lumtool():
    """The lumtool of the build the module came from (LUMTOOL overrides)."""
    path = os.environ.get("LUMTOOL") or str(ROOT / "build" / "ci" / "lumtool")
    if not os.access(path, os.X_OK):
        path = shutil.which("lumtool")
    if not path:
        pytest.skip("lumtool not built")
    return path


def gray_page(width, height, value_of):
    """An uncompressed 8-bit min-is-black page: its info and rows."""
    info = dict(width=width, height=height, bits_per_sample=[8], samples_per_pixel=1, compression=1,
                image_type=11, rows_per_strip=height, x_res_num=200, x_res_den=1, y_res_num=200,
                y_res_den=1, res_unit=2)
    data = bytes(value_of(x, y) & 0xFF for y in range(height) for x in range(width))
    return info, data


def rgb_page(width, height):
    info = dict(width=width, height=height, bits_per_sample=[8, 8, 8], samples_per_pixel=3, compression=1,
                image_type=8, rows_per_strip=height, x_res_num=100, x_res_den=1, y_res_num=100, y_res_den=1,
                res_unit=2)
    data = b"".join(bytes((x * 30 % 256, y * 60 % 256, (x + y) * 10 % 256)) for y in range(height)
                    for x in range(width))
    return info, data
