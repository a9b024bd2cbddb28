"""Several threads read different files at once; each gets its own bytes."""
import threading

import lum
from conftest import SAMPLES

FILES = ["bilevel-g4-3pages.tif", "rgb-lzw-be.tif", "two-pages.dcx", "rgb.pcx", "rgb.bmp",
         "gray-palette-packbits-be.tif"]


def read_all(name):
    with lum.open(SAMPLES / name) as f:
        return [(p.info.as_dict(), p.data(), b"".join(p.strips())) for p in f.pages]


def test_threads_reading_different_files():
    expected = {name: read_all(name) for name in FILES}
    failures = []
    start = threading.Barrier(len(FILES) * 2)

    def worker(name):
        start.wait()
        try:
            for _ in range(40):
                if read_all(name) != expected[name]:
                    failures.append(name)
                    return
        except Exception as e:  # reported below, not lost in the thread
            failures.append("%s: %r" % (name, e))

    threads = [threading.Thread(target=worker, args=(n,)) for n in FILES * 2]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_threads_sharing_one_file():
    with lum.open(SAMPLES / "bilevel-g4-3pages.tif") as f:
        expected = [p.data() for p in f.pages]
        bad = []

        def worker(k):
            for _ in range(200):
                if f.pages[k % 3].data() != expected[k % 3]:
                    bad.append(k)
                    return

        threads = [threading.Thread(target=worker, args=(k,)) for k in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert bad == []
