"""Batch jobs: trees of small files with faults among them, on a local
cluster and on a scheduler and workers started as their own processes."""
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

import lum
from lum import batch
from conftest import SAMPLES

G4 = SAMPLES / "bilevel-g4-3pages.tif"
ROOT_USER = os.geteuid() == 0


def make_tiff(path, pages):
    """A TIFF of the given G4 sample pages (numbers from 0), without an index."""
    with lum.open(G4) as f, lum.create(path, "tiff") as g:
        for k in pages:
            p = f.pages[k]
            g.add_page(p.info, p.data())


def good_tree(root, count):
    """count multi-page TIFFs in nested folders; their page lists by name."""
    made = {}
    for n in range(count):
        folder = root / ("d%d" % (n % 4)) / ("e%d" % (n % 3))
        folder.mkdir(parents=True, exist_ok=True)
        pages = [(n + k) % 3 for k in range(2 + n % 2)]
        make_tiff(folder / ("f%03d.tif" % n), pages)
        made[str(folder / ("f%03d.tif" % n))] = pages
    return made


def bad_files(root):
    """Files every job must record as failed, by name."""
    root.mkdir(parents=True, exist_ok=True)
    whole = G4.read_bytes()
    (root / "cut.tif").write_bytes(whole[:len(whole) // 2])   # damaged: data past the end
    (root / "empty.tif").write_bytes(b"")
    (root / "text.tif").write_bytes(b"not an image at all\n" * 10)
    os.symlink(root / "gone.tif", root / "dangling.tif")      # unreadable for anyone
    names = ["cut.tif", "empty.tif", "text.tif", "dangling.tif"]
    if not ROOT_USER:
        (root / "locked.tif").write_bytes(whole)
        os.chmod(root / "locked.tif", 0)
        names.append("locked.tif")
    return {str(root / n) for n in names}


def run(*args, pause=None, check_code=None, **kw):
    argv = [sys.executable, "-m", "lum.batch", *map(str, args), "--no-progress"]
    if pause:
        argv += ["--pause", str(pause)]
    proc = subprocess.run(argv, capture_output=True, text=True, timeout=120, **kw)
    if check_code is not None:
        assert proc.returncode == check_code, proc.stderr[-3000:]
    return proc


def records(manifest):
    """The manifest's whole lines (a line a kill cut short is left out)."""
    out = []
    for line in pathlib.Path(manifest).read_text().splitlines():
        try:
            out.append(json.loads(line))
        except ValueError:
            pass
    return out


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("tree")
    good = good_tree(root / "good", 150)
    bad = bad_files(root / "bad")
    return root, good, bad


def test_info_and_check_record_every_file_once_and_rerun_skips_what_is_done(tree, tmp_path):
    root, good, bad = tree
    manifest = tmp_path / "m.jsonl"
    run("info", root, "--workers", 2, "--manifest", manifest, check_code=1)
    recs = records(manifest)
    by_path = {r["path"]: r for r in recs}
    assert len(recs) == len(by_path) == len(good) + len(bad)
    for path, pages in good.items():
        r = by_path[path]
        st = os.stat(path)
        assert r["ok"] and r["format"] == "tiff" and r["pages"] == len(pages)
        assert (r["size"], r["mtime"]) == (st.st_size, st.st_mtime)
        with lum.open(path) as f:
            assert [p["info"] for p in r["page_info"]] == [p.info.as_dict() for p in f.pages]
            assert r["bytes"] == sum(p.stored_bytes for p in f.pages)
        assert r["seconds"] >= 0 and r["code"] is None
    for path in bad:
        r = by_path[path]
        assert not r["ok"] and r["name"] and r["message"], r
    assert by_path[str(root / "bad" / "dangling.tif")]["name"] == "ENOENT"
    assert by_path[str(root / "bad" / "dangling.tif")]["size"] is None

    # The rerun does the failed files again and nothing else.
    again = run("info", root, "--workers", 2, "--manifest", manifest, check_code=1)
    redone = records(manifest)[len(recs):]
    assert {r["path"] for r in redone} == bad
    assert "%d skipped as done" % len(good) in again.stderr

    # check reads every page's data; a file changed since its record is done again.
    cm = tmp_path / "check.jsonl"
    run("check", root / "good", "--workers", 2, "--manifest", cm, check_code=0)
    first = records(cm)
    assert len(first) == len(good) and all(r["ok"] and r["bytes"] > 0 for r in first)
    touched = sorted(good)[7]
    os.utime(touched, (1, 1))
    run("check", root / "good", "--workers", 2, "--manifest", cm, check_code=0)
    assert [r["path"] for r in records(cm)[len(first):]] == [touched]


def test_index_is_idempotent_and_its_records_hold_the_files_as_left(tmp_path):
    # Copies of files made elsewhere have no index; the module's writer gives one.
    good = []
    for n in range(40):
        sample = SAMPLES / ("bilevel-g4-3pages.tif" if n % 2 else "gray-palette-packbits-be.tif")
        good.append(str(tmp_path / "t" / ("d%d" % (n % 3)) / ("f%02d.tif" % n)))
        os.makedirs(os.path.dirname(good[-1]), exist_ok=True)
        shutil.copy(sample, good[-1])
    single, indexed, other = tmp_path / "t" / "one.tif", tmp_path / "t" / "ours.tif", tmp_path / "t" / "rgb.pcx"
    make_tiff(single, [0])
    make_tiff(indexed, [0, 1])
    shutil.copy(SAMPLES / "rgb.pcx", other)
    m1, m2 = tmp_path / "a.jsonl", tmp_path / "b.jsonl"
    run("index", tmp_path / "t", "--workers", 2, "--manifest", m1, check_code=0)
    first = {r["path"]: r for r in records(m1)}
    assert [first[str(p)]["bytes"] for p in (single, indexed, other)] == [0, 0, 0]
    assert first[str(other)]["format"] == "pcx"
    for path in good:
        r = first[path]
        st = os.stat(path)
        assert r["ok"] and r["bytes"] > 0 and (r["size"], r["mtime"]) == (st.st_size, st.st_mtime)
        assert lum.index(path) == 0  # a valid index is there now
    # The same manifest: every file is done as it now is.
    again = run("index", tmp_path / "t", "--workers", 2, "--manifest", m1, check_code=0)
    assert len(records(m1)) == len(first) and "%d skipped" % len(first) in again.stderr
    # A fresh manifest: the index is found valid, nothing changes.
    before = {p: os.stat(p) for p in good}
    run("index", tmp_path / "t", "--workers", 2, "--manifest", m2, check_code=0)
    for r in records(m2):
        assert r["ok"] and r["bytes"] == 0
        if r["path"] in before:
            assert (r["size"], r["mtime"]) == (before[r["path"]].st_size, before[r["path"]].st_mtime)


def test_copy_and_merge_write_whole_files_only(tree, tmp_path):
    from test_samples import _pillow_pixels
    root, good, bad = tree
    out = tmp_path / "out"
    m = tmp_path / "m.jsonl"
    run("copy", root, "--format", "tiff", "--to", out, "--workers", 2, "--manifest", m, check_code=1)
    by_path = {r["path"]: r for r in records(m)}
    for path, pages in list(good.items())[:20]:
        target = out / os.path.relpath(path, root)
        assert by_path[path]["output"] == str(target)
        with lum.open(target) as f, lum.open(path) as src:
            assert f.format == "tiff" and [p.data() for p in f.pages] == [p.data() for p in src.pages]
    made = {str(p) for p in out.rglob("*") if p.is_file()}
    assert len(made) == len(good) and not any(os.path.basename(p).startswith(".") for p in made)
    assert not (out / "bad").exists() or not any((out / "bad").iterdir())

    # Two inputs of one output name: the first is copied, the second refused.
    for folder in ("x", "y"):
        (tmp_path / folder).mkdir()
        shutil.copy(G4, tmp_path / folder / "same.tif")
    mc = tmp_path / "same.jsonl"
    run("copy", tmp_path / "x" / "same.tif", tmp_path / "y" / "same.tif", "--to", tmp_path / "same",
        "--workers", 1, "--manifest", mc, check_code=1)
    assert sorted((os.path.basename(os.path.dirname(r["path"])), r["ok"], r["name"]) for r in records(mc)) == \
        [("x", True, None), ("y", False, "EEXIST")]
    with lum.open(tmp_path / "same" / "same.tif") as f:
        assert len(f.pages) == 3

    # merge: the pages of the files sharing a key, in name order; a key that
    # is no safe file name and a name without a key are left out.
    src = tmp_path / "m"
    src.mkdir()
    for name, pages in [("a-2.tif", [2]), ("a-1.tif", [0, 1]), ("b-1.tif", [1]), ("..-1.tif", [0]),
                        ("zz.tif", [0])]:
        make_tiff(src / name, pages)
    shutil.copy(root / "bad" / "cut.tif", src / "c-1.tif")
    shutil.copy(src / "b-1.tif", src / "c-2.tif")
    mm = tmp_path / "merge.jsonl"
    proc = run("merge", src, "--group-by", r"^([^-]+)-\d", "--to", tmp_path / "merged", "--workers", 2,
               "--manifest", mm, check_code=1)
    assert "2 without a group key" in proc.stderr
    assert sorted(os.listdir(tmp_path / "merged")) == ["a.tif", "b.tif"]  # c failed: nothing left of it
    with lum.open(G4) as g:
        want = [g.pages[k].data() for k in (0, 1, 2)]
    with lum.open(tmp_path / "merged" / "a.tif") as f:
        assert [p.data() for p in f.pages] == want
    recs = {os.path.basename(r["path"]): r for r in records(mm)}
    assert sorted(recs) == ["a-1.tif", "a-2.tif", "b-1.tif", "c-1.tif", "c-2.tif"]
    assert not recs["c-1.tif"]["ok"] and not recs["c-2.tif"]["ok"] and recs["a-2.tif"]["pages"] == 3
    assert _pillow_pixels(tmp_path / "merged" / "a.tif", 2) == _pillow_pixels(G4, 2)


def test_rerun_after_a_kill_redoes_nothing_recorded_and_misses_nothing(tmp_path):
    good = good_tree(tmp_path / "t", 120)
    m = tmp_path / "m.jsonl"
    argv = [sys.executable, "-m", "lum.batch", "info", str(tmp_path / "t"), "--workers", "2", "--batch-size", "2",
            "--manifest", str(m), "--no-progress", "--pause", "0.05"]
    job = subprocess.Popen(argv, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env=dict(os.environ, TMPDIR=str(tmp_path)))  # what the kill leaves stays here
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and (not m.exists() or len(records(m)) < 20):
            time.sleep(0.02)
    finally:
        os.killpg(job.pid, signal.SIGKILL)  # the client and its local workers
        job.wait()
    first = records(m)
    assert 20 <= len(first) < len(good)
    run("info", tmp_path / "t", "--workers", 2, "--manifest", m, check_code=0)
    second = records(m)[len(first):]
    assert not {r["path"] for r in first} & {r["path"] for r in second}
    assert sorted(r["path"] for r in first + second) == sorted(good)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_a_scheduler_and_workers_of_their_own_and_a_worker_killed_mid_job(tmp_path):
    if not shutil.which("dask-scheduler"):
        pytest.skip("dask-scheduler not installed")
    good = good_tree(tmp_path / "t", 100)
    address = "tcp://127.0.0.1:%d" % _free_port()
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs = [subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", address.rsplit(":", 1)[1],
                               "--no-dashboard"], **quiet)]
    try:
        for _ in range(2):
            procs.append(subprocess.Popen(["dask-worker", address, "--nthreads", "1", "--no-nanny",
                                           "--no-dashboard"], **quiet))
        from distributed import Client
        with Client(address, timeout=30) as c:
            c.wait_for_workers(2, timeout=30)
        m = tmp_path / "m.jsonl"
        argv = [sys.executable, "-m", "lum.batch", "info", str(tmp_path / "t"), "--scheduler", address,
                "--batch-size", "2", "--manifest", str(m), "--no-progress", "--pause", "0.05"]
        job = subprocess.Popen(argv, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and (not m.exists() or len(records(m)) < 10):
            time.sleep(0.02)
        assert len(records(m)) < len(good)  # still running
        procs[1].kill()  # one worker dies holding a task; the scheduler gives it to the other
        procs[1].wait()
        _, err = job.communicate(timeout=120)
        assert job.returncode == 0, err[-3000:]
        recs = records(m)
        assert sorted(r["path"] for r in recs) == sorted(good)  # each file exactly once
        assert all(r["ok"] and r["pages"] == len(good[r["path"]]) for r in recs)
    finally:
        for p in procs:
            p.kill()
            p.wait()


@pytest.mark.parametrize("argv", [
    [], ["frobnicate", "x"], ["info"], ["copy", "x"], ["copy", "x", "--format", "pcx", "--to", "d"],
    ["merge", "x", "--to", "d"], ["merge", "x", "--to", "d", "--group-by", "("],
    ["info", "x", "--to", "d"], ["info", "x", "--workers", "0"], ["info", "--from-list", "/nonexistent/list"],
])
def test_usage_errors_exit_2(argv):
    try:
        code = batch.main(argv)
    except SystemExit as e:
        code = e.code
    assert code == 2


def test_from_list_and_task_sizes(tmp_path):
    good = good_tree(tmp_path / "t", 6)
    listing = tmp_path / "list"
    chosen = sorted(good)[:3]
    listing.write_text("\n".join(chosen + [chosen[0]]) + "\n\n")
    assert [p for p, _ in batch.collect([], str(listing))] == chosen  # each once, blank lines ignored
    # Several tasks per worker, never empty, never huge.
    for units, workers in [(1, 8), (10, 2), (300, 2), (10000, 8), (10 ** 6, 1)]:
        size = batch.batch_sizes(units, workers, 0)
        assert 1 <= size <= 200
        assert -(-units // size) >= min(units, 8 * workers) or size == 200


def test_check_job_fails_on_errors_of_the_structural_check_not_on_warnings(tmp_path):
    """The job's verdict is lum.check's: an error fails the file, a warning
    is recorded on an ok record; a clean file is ok with no problems."""
    root = tmp_path / "t"
    root.mkdir()
    shutil.copy(G4, root / "clean.tif")
    make_tiff(root / "stale.tif", [0, 1, 2])  # module-written: it has an index
    with open(root / "stale.tif", "ab") as f:
        f.write(b"\0\0")  # the index now names another size: a warning
    dcx = bytearray((SAMPLES / "two-pages.dcx").read_bytes())
    dcx[8:12] = (4).to_bytes(4, "little")  # page 2 inside the page table: an error
    (root / "bad.dcx").write_bytes(bytes(dcx))
    m = tmp_path / "m.jsonl"
    run("check", root, "--workers", 1, "--manifest", m, check_code=1)
    got = {pathlib.Path(r["path"]).name: r for r in records(m)}
    assert sorted(got) == ["bad.dcx", "clean.tif", "stale.tif"]
    for name, ok, errors, warnings, first in [
        ("clean.tif", True, 0, 0, None),
        ("stale.tif", True, 0, 1, "page_index_stale"),
        ("bad.dcx", False, 1, 0, "dcx_page_in_table"),
    ]:
        r = got[name]
        want = lum.check(root / name)
        assert (r["ok"], r["errors"] >= errors, r["warnings"]) == (ok, True, warnings), name
        assert r["problems"] == want["problems"], name
        assert (r["problems"][0]["name"] if r["problems"] else None) == first, name
        if ok:
            assert r["name"] is None and r["pages"] == 3 and r["bytes"] == sum(len(p.data()) for p in lum.open(root / name).pages)
        else:
            assert r["name"] == first and r["message"].startswith("structural check: ")
            assert "page 2" in r["message"] and r["pages"] is None
    # A rerun redoes the failed file alone; the ok one with a warning stays done.
    again = run("check", root, "--workers", 1, "--manifest", m, check_code=1)
    assert "1 failed, 2 skipped" in again.stderr


def test_check_job_failure_of_the_check_call_itself(monkeypatch):
    monkeypatch.setattr(lum, "check", lambda p: lum.open("/nonexistent/x.tif"))
    rec = batch.run_one("check", str(G4), {})
    assert (rec["ok"], rec["name"]) == (False, "ENOENT")


def test_progress_bar_on_a_terminal_only(tmp_path):
    import pty
    good_tree(tmp_path / "t", 6)
    master, slave = pty.openpty()
    argv = [sys.executable, "-m", "lum.batch", "info", str(tmp_path / "t"), "--workers", "1",
            "--manifest", str(tmp_path / "m.jsonl")]
    job = subprocess.Popen(argv, stderr=slave, stdout=subprocess.DEVNULL)
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's other side is closed
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    assert job.wait(timeout=60) == 0
    assert b"6/6" in seen and b"file" in seen and b"6 ok" in seen
    # Not a terminal: the summary alone.
    piped = subprocess.run(argv[:-1] + [str(tmp_path / "n.jsonl")], capture_output=True, text=True, timeout=60)
    assert piped.returncode == 0
    assert "6/6" not in piped.stderr and "6 ok" in piped.stderr


def test_each_task_carries_only_its_own_outputs():
    opts = {"format": "tiff", "pause": 0.0, "targets": {"/a": "/o/a.tif", "/b": "/o/b.tif", "/g1": "/o/g.tif"}}
    tasks = [[["/a"], ["/dup"]], [["/b"]], [["/g1", "/g2"]]]
    got = [batch.task_opts(opts, t)["targets"] for t in tasks]
    # "/dup" lost its output name to another input: still absent, so it still fails.
    assert got == [{"/a": "/o/a.tif"}, {"/b": "/o/b.tif"}, {"/g1": "/o/g.tif"}]
    assert batch.task_opts(opts, tasks[0])["format"] == "tiff" and len(opts["targets"]) == 3
    assert batch.task_opts({"targets": {}}, tasks[0])["targets"] == {}
