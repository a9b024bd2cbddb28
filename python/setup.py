"""Builds the lum module for pip: `pip install ./python` from the source tree.

The extension links the static library. LUM_STATIC_LIBRARY names a built
liblum.a (for instance build/ci/liblum.a); without it the library is built
here with CMake first. Either way the module needs no liblum at run time.
"""
import os
import pathlib
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def release():
    words = {}
    for line in (ROOT / "include" / "lum.h").read_text().splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "#define" and parts[1] in (
                "LUM_VERSION_MAJOR", "LUM_VERSION_MINOR", "LUM_VERSION_PATCH"):
            words[parts[1]] = parts[2]
    return "%s.%s.%s" % (words["LUM_VERSION_MAJOR"], words["LUM_VERSION_MINOR"], words["LUM_VERSION_PATCH"])


class BuildWithLibrary(build_ext):
    def run(self):
        library = os.environ.get("LUM_STATIC_LIBRARY")
        if not library:
            build = pathlib.Path(self.build_temp).resolve() / "lib"
            subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                                   "-DLUM_TESTS=OFF", "-DLUM_BENCH=OFF"])
            subprocess.check_call(["cmake", "--build", str(build), "--target", "lum_static", "-j", "4"])
            library = str(build / "liblum.a")
        script = pathlib.Path(self.build_temp).resolve() / "pyinit.map"
        script.parent.mkdir(parents=True, exist_ok=True)
        script.write_text("{\n  global: PyInit__lum;\n  local: *;\n};\n")
        for ext in self.extensions:
            ext.extra_objects = [library]
            ext.depends = [library]  # a rebuilt library rebuilds the module
            ext.extra_link_args = ["-Wl,--version-script=" + str(script)]
        super().run()


setup(
    name="lum",
    version=release(),
    description="Raster image files, page by page, without decoding pixels",
    packages=["lum"],
    package_data={"lum": ["__init__.pyi", "batch.pyi", "py.typed"]},
    ext_modules=[Extension("lum._lum", ["lum/_lum.c"], include_dirs=[str(ROOT / "include")],
                           libraries=["stdc++", "pthread"])],
    cmdclass={"build_ext": BuildWithLibrary},
)
