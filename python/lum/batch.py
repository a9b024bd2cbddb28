"""Batch jobs over many image files on Dask's distributed scheduler.

    /usr/bin/python3 -m lum.batch JOB [options] PATH...

JOB is one of:
  info    one record per file: format, pages, every page's description
  check   the library's structural check (lum.check: a problem of severity
          error fails the file, warnings are recorded), then every page
          described and its stored data read
  index   gives every multi-page TIFF without a valid page index one, in place
  copy    --format block|tiff --to DIR: each file's pages into a new file
  merge   --group-by REGEX --to DIR: the pages of the files whose names give
          the same key (the regex's first group, or its whole match), in
          name order, into DIR/KEY.tif (or .blk)

PATHs are files, or directories walked recursively; --from-list FILE adds
one path a line. The job runs on a local cluster of worker processes
(--workers N, default the core count) or on an existing cluster
(--scheduler tcp://HOST:PORT). Each file's record goes to the JSON Lines
manifest (--manifest FILE; standard output without one) as its task
completes; a rerun with the same manifest skips the files recorded ok whose
size and mtime are still the same. A failing file never stops the job and
leaves no partial output. Exit status: 0 every file ok, 1 some failed,
2 usage errors.
"""
from __future__ import annotations

import argparse
import json
import logging
import os
import re
import shutil
import sys
import tempfile
import time
import uuid
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple

import lum

JOBS = ("info", "check", "index", "copy", "merge")
_SUFFIX = {"tiff": ".tif", "block": ".blk"}

# ---- What a worker does with one file ------------------------------------------


def _stat_fields(path: str) -> Dict[str, Any]:
    try:
        st = os.stat(path)
    except OSError:
        return {"size": None, "mtime": None}
    return {"size": st.st_size, "mtime": st.st_mtime}


def _failure(exc: BaseException) -> Dict[str, Any]:
    if isinstance(exc, CheckFailed):
        return dict(exc.fields)
    if isinstance(exc, lum.Error):
        return {"code": exc.code, "name": exc.name, "message": exc.text}
    if isinstance(exc, OSError) and exc.errno:
        import errno
        return {"code": exc.errno, "name": errno.errorcode.get(exc.errno, "OSError"),
                "message": exc.strerror or str(exc)}
    return {"code": None, "name": type(exc).__name__, "message": str(exc)}


def _open(path: str) -> lum.File:
    """The file open to read; one the library does not recognise (it opens
    as raw data without pages) is every job's failure."""
    f = lum.open(path)
    if f.format == "raw" and len(f.pages) == 0:
        f.close()
        raise lum.Error(293, "not an image file of a format the library knows", path)
    return f


def _read_all(f: lum.File) -> Tuple[List[Dict[str, Any]], int]:
    """Every page described and its stored data read."""
    pages, total = [], 0
    for p in f.pages:
        data = p.data()
        if len(data) != p.stored_bytes:
            raise lum.Error(0, "page %d: %d bytes read of %d stored" % (p.number, len(data), p.stored_bytes))
        total += len(data)
        pages.append({"info": p.info.as_dict(), "stored_bytes": p.stored_bytes, "texts": p.texts})
    return pages, total


def _job_info(path: str, opts: Dict[str, Any]) -> Dict[str, Any]:
    with _open(path) as f:
        pages = [{"info": p.info.as_dict(), "stored_bytes": p.stored_bytes,
                  "strip_sizes": p.strip_sizes, "texts": p.texts} for p in f.pages]
        return {"format": f.format, "pages": len(pages), "bytes": sum(p["stored_bytes"] for p in pages),
                "page_info": pages}


class CheckFailed(Exception):
    """The structural check found errors: the file's failure, with what
    the check said."""

    def __init__(self, fields: Dict[str, Any]) -> None:
        super().__init__(fields["message"])
        self.fields = fields


def check_fields(report: Dict[str, Any]) -> Dict[str, Any]:
    """The record's part of lum.check's answer; problems of severity error
    fail the file, warnings are recorded and leave it ok."""
    fields = {"errors": report["errors"], "warnings": report["warnings"], "problems": report["problems"]}
    errors = [p for p in report["problems"] if p.get("severity") == "error"]
    if errors or report["errors"]:
        first = errors[0] if errors else {"page": 0, "name": "error", "detail": ""}
        fields.update(code=None, name=first["name"],
                      message="structural check: %d error(s); first on page %s: %s"
                      % (max(report["errors"], len(errors)), first["page"], first.get("detail") or first["name"]))
        raise CheckFailed(fields)
    return fields


def _job_check(path: str, opts: Dict[str, Any]) -> Dict[str, Any]:
    fields = check_fields(lum.check(path))
    with _open(path) as f:
        pages, total = _read_all(f)
        fields.update(format=f.format, pages=len(pages), bytes=total)
    return fields


def _job_index(path: str, opts: Dict[str, Any]) -> Dict[str, Any]:
    with _open(path) as f:
        fmt, pages = f.format, len(f.pages)
    if fmt != "tiff" or pages < 2:
        return {"format": fmt, "pages": pages, "bytes": 0}
    return {"format": fmt, "pages": pages, "bytes": lum.index(path)}


def _write_whole(target: str, fmt: str, sources: Sequence[str]) -> Tuple[int, int]:
    """The pages of sources, in order, into target through a temporary name
    beside it, renamed only once the file is complete. Returns pages, bytes."""
    folder, name = os.path.split(target)
    os.makedirs(folder or ".", exist_ok=True)
    part = os.path.join(folder, ".%s.%s.part" % (name, uuid.uuid4().hex[:12]))
    pages = total = 0
    try:
        with lum.create(part, fmt) as out:
            for src in sources:
                with _open(src) as f:
                    for p in f.pages:
                        if fmt == "tiff":
                            why = p.tiff_refusal()
                            if why is not None:
                                raise lum.Error(293, "%s page %d: %s" % (src, p.number, why))
                        data = p.data()
                        out.add_page(p.info, data)
                        pages += 1
                        total += len(data)
        os.replace(part, target)
    except BaseException:
        try:
            os.unlink(part)
        except OSError:
            pass
        raise
    return pages, total


def _job_copy(path: str, opts: Dict[str, Any]) -> Dict[str, Any]:
    target = opts["targets"].get(path)
    if target is None:
        raise lum.FileExistsError(17, "another input has the same output name", path)
    pages, total = _write_whole(target, opts["format"], [path])
    return {"pages": pages, "bytes": total, "output": target}


JOB_CALLS: Dict[str, Callable[[str, Dict[str, Any]], Dict[str, Any]]] = {
    "info": _job_info, "check": _job_check, "index": _job_index, "copy": _job_copy,
}


def _record(path: str, ok: bool, fields: Dict[str, Any], started: float) -> Dict[str, Any]:
    rec: Dict[str, Any] = {"path": path}
    rec.update(_stat_fields(path))
    rec.update(ok=ok, code=None, name=None, message=None, pages=None, bytes=None)
    rec.update(fields)
    rec["seconds"] = round(time.perf_counter() - started, 6)
    return rec


def run_one(job: str, path: str, opts: Dict[str, Any]) -> Dict[str, Any]:
    """One file's record; never raises for the file's own faults."""
    started = time.perf_counter()
    try:
        fields = JOB_CALLS[job](path, opts)
        ok = True
    except Exception as exc:  # any fault of one file is that file's record
        fields, ok = _failure(exc), False
    if opts.get("pause"):
        time.sleep(opts["pause"])
    return _record(path, ok, fields, started)


def run_group(paths: Sequence[str], opts: Dict[str, Any]) -> List[Dict[str, Any]]:
    """A merge group: one output file, and a record for each member."""
    started = time.perf_counter()
    target = opts["targets"][paths[0]]
    try:
        pages, total = _write_whole(target, opts["format"], paths)
        fields: Dict[str, Any] = {"pages": pages, "bytes": total, "output": target}
        ok = True
    except Exception as exc:
        fields, ok = _failure(exc), False
    if opts.get("pause"):
        time.sleep(opts["pause"])
    return [_record(p, ok, dict(fields), started) for p in paths]


def warm_up() -> str:
    """Run on each worker once: unpickling it imported this module and lum."""
    return lum.version()


def manifest_lines(records: Iterable[Dict[str, Any]]) -> str:
    return "".join(json.dumps(r, sort_keys=True) + "\n" for r in records)


def run_batch(job: str, units: Sequence[Sequence[str]], opts: Dict[str, Any]) -> Tuple[str, int, int]:
    """A task: several units (a file, or a merge group) done in turn. Gives
    the manifest lines already made, the files ok and the files done, so
    that the one client's work per file stays small beside the workers'."""
    out: List[Dict[str, Any]] = []
    for unit in units:
        if job == "merge":
            out.extend(run_group(unit, opts))
        else:
            out.append(run_one(job, unit[0], opts))
    return manifest_lines(out), sum(1 for r in out if r["ok"]), len(out)


# ---- The client side -------------------------------------------------------------


class Usage(Exception):
    """A usage error: exit status 2."""


def _walk(root: str) -> Iterator[Tuple[str, str]]:
    """(file, path relative to root) of every file below root, in name order."""
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(folder, name)
            yield full, os.path.relpath(full, root)


def collect(paths: Sequence[str], from_list: Optional[str]) -> List[Tuple[str, str]]:
    """(absolute path, name relative to its root) of every input file, each once."""
    given = list(paths)
    if from_list:
        try:
            with open(from_list, encoding="utf-8") as f:
                given += [line.rstrip("\n") for line in f if line.strip()]
        except OSError as exc:
            raise Usage("--from-list %s: %s" % (from_list, exc.strerror)) from None
    if not given:
        raise Usage("no input paths")
    seen, out = set(), []
    for p in given:
        found = _walk(p) if os.path.isdir(p) else [(p, os.path.basename(p))]
        for full, rel in found:
            full = os.path.abspath(full)
            if full not in seen:
                seen.add(full)
                out.append((full, rel))
    return out


def read_manifest(path: Optional[str]) -> Dict[str, Dict[str, Any]]:
    """The last record of each path; a line cut short by a kill is ignored."""
    done: Dict[str, Dict[str, Any]] = {}
    if not path or not os.path.exists(path):
        return done
    with open(path, encoding="utf-8") as f:
        for line in f:
            try:
                rec = json.loads(line)
            except ValueError:
                continue
            if isinstance(rec, dict) and "path" in rec:
                done[rec["path"]] = rec
    return done


def still_done(rec: Optional[Dict[str, Any]]) -> bool:
    if not rec or rec.get("ok") is not True:
        return False
    now = _stat_fields(rec["path"])
    return now["size"] == rec.get("size") and now["mtime"] == rec.get("mtime")


def _safe_name(key: str) -> bool:
    return key not in ("", ".", "..") and "/" not in key and "\0" not in key


def plan(args: argparse.Namespace, files: List[Tuple[str, str]]) -> Tuple[List[List[str]], Dict[str, str], int]:
    """The units of work, the output of each (copy, merge), and the files
    a merge leaves out because their names give no key."""
    targets: Dict[str, str] = {}
    suffix = _SUFFIX.get(args.format, "")
    if args.job == "merge":
        groups: Dict[str, List[Tuple[str, str]]] = {}
        ungrouped = 0
        for full, rel in files:
            m = args.group_by.search(os.path.basename(full))
            key = (m.group(1) if m.re.groups else m.group(0)) if m else None
            if key is None or not _safe_name(key):
                ungrouped += 1
                continue
            groups.setdefault(key, []).append((os.path.basename(full), full))
        units = []
        for key in sorted(groups):
            members = [full for _, full in sorted(groups[key])]
            targets[members[0]] = os.path.join(args.to, key + suffix)
            units.append(members)
        return units, targets, ungrouped
    if args.job == "copy":
        claimed = set()
        for full, rel in files:
            target = os.path.join(args.to, os.path.splitext(rel)[0] + suffix)
            if target not in claimed:  # a second input of the same output name fails
                claimed.add(target)
                targets[full] = target
    return [[full] for full, _ in files], targets, 0


def batch_sizes(units: int, workers: int, asked: int) -> int:
    """Files per task: enough that the scheduler's few milliseconds a task
    stay small beside the work, few enough that every worker gets several
    tasks (and an interrupted job loses little)."""
    if asked > 0:
        return asked
    return max(1, min(200, -(-units // (max(1, workers) * 8))))


def chunks(items: Sequence[Any], size: int) -> List[List[Any]]:
    return [list(items[k:k + size]) for k in range(0, len(items), size)]


def task_opts(opts: Dict[str, Any], units: Sequence[Sequence[str]]) -> Dict[str, Any]:
    """A task's options with only its own files' outputs: the whole table
    sent with every task would grow the traffic with the square of the
    file count."""
    targets = opts.get("targets") or {}
    own = dict(opts)
    own["targets"] = {p: targets[p] for unit in units for p in unit if p in targets}
    return own


class Manifest:
    """Records written whole, one line each, as they arrive."""

    def __init__(self, path: Optional[str]) -> None:
        self._own = path is not None
        self._f = open(path, "a", encoding="utf-8") if path else sys.stdout

    def write(self, lines: str) -> None:
        self._f.write(lines)
        self._f.flush()

    def close(self) -> None:
        if self._own:
            os.fsync(self._f.fileno())
            self._f.close()


def _client(args: argparse.Namespace) -> Any:
    from distributed import Client, LocalCluster
    if args.scheduler:
        return Client(args.scheduler, timeout=30), None
    logging.getLogger("distributed").setLevel(logging.WARNING)
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=logging.ERROR,
                           local_directory=args.scratch)
    return Client(cluster), cluster


def _progress(total: int, enabled: bool) -> Any:
    if not enabled or not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="file", file=sys.stderr)


def execute(args: argparse.Namespace, todo: List[List[str]], opts: Dict[str, Any],
            manifest: Manifest, progress: Any) -> Tuple[int, int]:
    """Runs the units in tasks sized for the cluster's workers; returns
    the files ok and failed."""
    from distributed import as_completed
    from lum import batch as by_name  # workers import it; "__main__" they would not
    client, cluster = _client(args)
    ok = failed = 0
    try:
        client.run(by_name.warm_up)  # every worker imports the module before the clock starts
        workers = sum(client.nthreads().values()) or args.workers
        tasks = chunks(todo, batch_sizes(len(todo), workers, args.batch_size))
        args.task_count = len(tasks)
        args.cluster_started = time.perf_counter()
        futures = client.map(by_name.run_batch, [args.job] * len(tasks), tasks, [task_opts(opts, t) for t in tasks],
                             pure=False)
        which = {f.key: t for f, t in zip(futures, tasks)}
        # Results are fetched in the background as tasks finish, not one
        # round trip after another.
        for fut, result in as_completed(futures, with_results=True, raise_errors=False):
            if fut.status == "finished":
                lines, good, done = result
            else:  # the task itself was lost (its workers kept dying)
                exc = result[1] if isinstance(result, tuple) else result
                lost = [_record(p, False, _failure(exc), time.perf_counter()) for unit in which[fut.key] for p in unit]
                lines, good, done = manifest_lines(lost), 0, len(lost)
            manifest.write(lines)
            ok, failed = ok + good, failed + done - good
            if progress is not None:
                progress.update(done)
        args.cluster_done = time.perf_counter()
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return ok, failed


def parse(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    ap = argparse.ArgumentParser(prog="python3 -m lum.batch", description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("job", choices=JOBS)
    ap.add_argument("paths", nargs="*", metavar="PATH")
    ap.add_argument("--from-list", metavar="FILE", help="more paths, one a line")
    ap.add_argument("--manifest", metavar="FILE", help="JSON Lines records, appended; also what a rerun skips")
    ap.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="local worker processes")
    ap.add_argument("--scheduler", metavar="ADDRESS", help="an existing cluster, tcp://HOST:PORT")
    ap.add_argument("--format", choices=tuple(_SUFFIX), help="copy, merge: the output format")
    ap.add_argument("--to", metavar="DIR", help="copy, merge: the output folder")
    ap.add_argument("--group-by", metavar="REGEX", help="merge: the key in each file name")
    ap.add_argument("--batch-size", type=int, default=0, help="files per task (default: chosen from the count)")
    ap.add_argument("--no-progress", action="store_true", help="no progress bar")
    ap.add_argument("--pause", type=float, default=0.0, help=argparse.SUPPRESS)  # to interrupt jobs in tests
    args = ap.parse_args(argv)
    if args.workers < 1:
        ap.error("--workers must be at least 1")
    if args.job in ("copy", "merge"):
        if not args.to:
            ap.error("%s needs --to DIR" % args.job)
        args.format = args.format or "tiff"
        args.to = os.path.abspath(args.to)
    elif args.format or args.to or args.group_by:
        ap.error("--format, --to and --group-by are for copy and merge")
    if args.job == "merge":
        if not args.group_by:
            ap.error("merge needs --group-by REGEX")
        try:
            args.group_by = re.compile(args.group_by)
        except re.error as exc:
            ap.error("--group-by: %s" % exc)
    elif args.group_by:
        ap.error("--group-by is for merge")
    return args


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse(argv)
    try:
        files = collect(args.paths, args.from_list)
    except Usage as exc:
        print("lum.batch: %s" % exc, file=sys.stderr)
        return 2
    units, targets, ungrouped = plan(args, files)
    done = read_manifest(args.manifest)
    todo = [u for u in units if not all(still_done(done.get(p)) for p in u)]
    skipped = sum(len(u) for u in units) - sum(len(u) for u in todo)
    opts = {"targets": targets, "format": args.format, "pause": args.pause}
    manifest = Manifest(args.manifest)
    progress = _progress(sum(len(u) for u in todo), not args.no_progress)
    started = time.perf_counter()
    # The local workers' own scratch space, gone with the job.
    args.scratch = tempfile.mkdtemp(prefix="lum-batch-")
    try:
        ok, failed = execute(args, todo, opts, manifest, progress) if todo else (0, 0)
    finally:
        if progress is not None:
            progress.close()
        manifest.close()
        shutil.rmtree(args.scratch, ignore_errors=True)
    took = time.perf_counter() - started
    working = getattr(args, "cluster_done", started) - getattr(args, "cluster_started", started)
    note = ", %d without a group key" % ungrouped if ungrouped else ""
    print("lum.batch %s: %d files: %d ok, %d failed, %d skipped as done%s; %.3f s, %.3f s of it on the cluster (%d tasks)"
          % (args.job, ok + failed + skipped, ok, failed, skipped, note, took, working, getattr(args, "task_count", 0)), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
