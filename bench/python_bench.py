#!/usr/bin/python3
"""The Python module's figures: page access in-process against tifffile,
Pillow and the same calls from C; `import lum`; batch info and index over
many files with 1 to 8 workers against a single-process Pillow loop.

    /usr/bin/python3 bench/python_bench.py [--quick] [--batch-only]
        [--files N] [--pages P] [--jobs info,index]

--files and --pages set the batch tree: N files of P pages each (P a
multiple of 3, copies of the 3-page G4 sample joined by tiffcp, no index;
default 10,000 files of 3 pages). Pick them so that the run with the most
workers still lasts several seconds, or fixed costs hide the scaling.

Builds the module and the library with the default preset (optimised),
makes its inputs under /tmp/lum-pybench (kept between runs: they take a
while) and writes bench/results/python.md and python.tsv
(python-batch-NxP.md and .tsv with --batch-only).
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "default")
WORK = "/tmp/lum-pybench"
QUICK = "--quick" in sys.argv


def _opt(name, default):
    return int(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


FILES = _opt("--files", 1000 if QUICK else 10000)
PAGES = _opt("--pages", 3)
JOBS = sys.argv[sys.argv.index("--jobs") + 1].split(",") if "--jobs" in sys.argv else ["info", "index"]
PY = "/usr/bin/python3"
G4 = os.path.join(ROOT, "samples", "bilevel-g4-3pages.tif")
rows = []  # (section, case, peer, value, unit)


def note(section, case, peer, value, unit):
    rows.append((section, case, peer, value, unit))
    print("%-8s %-34s %-10s %12.4f %s" % (section, case, peer, value, unit), flush=True)


def build():
    subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "default", "-j", "3", "--target", "lum_python"], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)
    peer = os.path.join(WORK, "python_peer")
    subprocess.run(["cc", "-O2", "-I", os.path.join(ROOT, "include"), os.path.join(ROOT, "bench", "python_peer.c"),
                    os.path.join(BUILD, "liblum.a"), "-lstdc++", "-lpthread", "-o", peer], check=True)
    sys.path.insert(0, os.path.join(BUILD, "python"))
    return peer


def g4_file(pages):
    """An indexed file (the module's writer gives one) and a copy without
    its index (tiffcp keeps no private field), of pages G4 pages."""
    import lum
    indexed = os.path.join(WORK, "g4-%d-indexed.tif" % pages)
    plain = os.path.join(WORK, "g4-%d-plain.tif" % pages)
    if not os.path.exists(plain):
        for p in (indexed, plain):
            if os.path.exists(p):
                os.unlink(p)
        with lum.open(G4) as f, lum.create(indexed, "tiff") as g:
            src = [(p.info, p.data()) for p in f.pages[:2]]
            for k in range(pages):
                g.add_page(*src[k % 2])
        subprocess.run(["tiffcp", indexed, plain], check=True, stderr=subprocess.DEVNULL)  # warns of the index field
        probe = plain + ".probe"
        shutil.copy(plain, probe)
        assert lum.index(probe) > 0, "the tiffcp copy kept an index"
        os.unlink(probe)
    return indexed, plain


def median_ms(fn, pages, rounds):
    times = []
    for _ in range(rounds):
        for k in pages:
            t = time.perf_counter()
            fn(k)
            times.append((time.perf_counter() - t) * 1e3)
    return statistics.median(times)


def access(peer):
    import lum
    import tifffile
    from PIL import Image

    def by_lum(path):
        def get(k):
            with lum.open(path) as f:
                return f.pages[k].data()
        return get

    def by_tifffile(path):
        def get(k):
            with tifffile.TiffFile(path) as t:
                p = t.pages[k]
                fh = t.filehandle
                out = []
                for off, n in zip(p.dataoffsets, p.databytecounts):
                    fh.seek(off)
                    out.append(fh.read(n))
                return b"".join(out)
        return get

    def by_pillow(path):
        def get(k):
            with Image.open(path) as im:
                im.seek(k)  # the directory found and read; no pixel decoded
                return im.tile
        return get

    for count in ((2000,) if QUICK else (2000, 30000)):
        indexed, plain = g4_file(count)
        rng = random.Random(count)
        randoms = [rng.randrange(count) for _ in range(5)]  # the same pages for every reader
        for path, kind in ((indexed, "indexed"), (plain, "no index")):
            for what, pages in (("last page", [count - 1]), ("random page", randoms)):
                case = "%d pages, %s, %s" % (count, kind, what)
                fast = 200 if kind == "indexed" else 10
                if QUICK:
                    fast = 3
                note("access", case, "lum", median_ms(by_lum(path), pages, fast), "ms")
                c = subprocess.run([peer, path, str(fast)] + [str(k + 1) for k in pages], check=True,
                                   capture_output=True, text=True)
                note("access", case, "C", float(c.stdout), "ms")
                slow = 1 if QUICK else 3
                note("access", case, "tifffile", median_ms(by_tifffile(path), pages, slow), "ms")
                note("access", case, "Pillow", median_ms(by_pillow(path), pages, 1), "ms")


def import_time():
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    for what, code in (("import lum", "import lum"), ("import tifffile", "import tifffile"),
                       ("import PIL.Image", "import PIL.Image")):
        spent = []
        for _ in range(5 if QUICK else 21):
            for c in (code, "pass"):
                t = time.perf_counter()
                subprocess.run([PY, "-c", c], env=env, check=True)
                spent.append((c, time.perf_counter() - t))
        base = statistics.median(s for c, s in spent if c == "pass")
        with_import = statistics.median(s for c, s in spent if c != "pass")
        note("import", what, "python", (with_import - base) * 1e3, "ms")


def tree(count, pages=3):
    """count copies of a file of pages pages (the 3-page G4 sample joined
    with itself by tiffcp, so no index) in folders of 100."""
    top = os.path.join(WORK, "tree-%d-%d" % (count, pages))
    if os.path.isdir(top) and sum(len(f) for _, _, f in os.walk(top)) == count:
        return top
    shutil.rmtree(top, ignore_errors=True)
    src = G4
    if pages != 3:
        src = os.path.join(WORK, "g4-%d.tif" % pages)
        if os.path.exists(src):
            os.unlink(src)
        subprocess.run(["tiffcp"] + [G4] * (pages // 3) + [src], check=True)
    for n in range(count):
        folder = os.path.join(top, "d%03d" % (n // 100))
        os.makedirs(folder, exist_ok=True)
        shutil.copy(src, os.path.join(folder, "f%05d.tif" % n))
    return top


def batch_run(job, top, workers):
    manifest = os.path.join(WORK, "manifest.jsonl")
    if os.path.exists(manifest):
        os.unlink(manifest)
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    t = time.perf_counter()
    p = subprocess.run([PY, "-m", "lum.batch", job, top, "--workers", str(workers), "--manifest", manifest,
                        "--no-progress"], env=env, capture_output=True, text=True)
    wall = time.perf_counter() - t
    assert p.returncode == 0, p.stderr[-2000:]
    cluster = float(p.stderr.rsplit(" s of it on the cluster", 1)[0].rsplit(", ", 1)[1])
    return wall, cluster


def batch():
    import lum
    from PIL import Image
    count, pages = FILES, PAGES
    top = tree(count, pages)
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(top) for f in fs)
    t = time.perf_counter()
    for p in files:
        with Image.open(p) as im:
            assert im.n_frames == pages
    label = "%d files of %d pages" % (count, pages)
    note("batch", "%s: Pillow loop, 1 process" % label, "Pillow", count / (time.perf_counter() - t), "files/s")
    t = time.perf_counter()
    for p in files:
        with lum.open(p) as f:
            [pg.info for pg in f.pages]
    note("batch", "%s: lum loop, 1 process" % label, "lum", count / (time.perf_counter() - t), "files/s")
    for job in JOBS:
        one = None
        for workers in (1, 2, 4, 8):
            if job == "index":
                shutil.rmtree(top)
                top = tree(count, pages)
            wall, cluster = batch_run(job, top, workers)
            rate = count / cluster
            one = one or rate
            case = "%s: %s, %d workers" % (label, job, workers)
            note("batch", case, "lum", rate, "files/s")
            note("batch", case, "ratio", rate / one, "x 1 worker")
            note("batch", case, "cluster", cluster, "s timed")
            note("batch", case, "wall", wall, "s with start-up")
            note("batch", case, "load", os.getloadavg()[0], "load average (1 min) after")
    shutil.rmtree(top)  # index changed the files


def write():
    out = os.path.join(ROOT, "bench", "results")
    if QUICK:
        out = os.path.join(WORK, "results-quick")
    os.makedirs(out, exist_ok=True)
    # A batch-only run keeps the full run's figures beside its own.
    name = "python-batch-%dx%d" % (FILES, PAGES) if "--batch-only" in sys.argv else "python"
    with open(os.path.join(out, name + ".tsv"), "w") as f:
        for r in rows:
            f.write("\t".join(str(x) for x in r) + "\n")
    with open(os.path.join(out, name + ".md"), "w") as f:
        f.write("# Python figures\n\n`/usr/bin/python3 bench/python_bench.py %s`, %s, %d cores, load %s at the end.\n\n"
                % (" ".join(sys.argv[1:]), time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), os.cpu_count(),
                   " ".join("%.1f" % x for x in os.getloadavg())))
        f.write("| What | Case | Who | Value | Unit |\n|---|---|---|---:|---|\n")
        for r in rows:
            f.write("| %s | %s | %s | %.4g | %s |\n" % r)


def main():
    os.makedirs(WORK, exist_ok=True)
    peer = build()
    if "--batch-only" not in sys.argv:
        import_time()
        access(peer)
    batch()
    write()


if __name__ == "__main__":
    main()
