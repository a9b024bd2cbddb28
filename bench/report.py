"""bench/run's report: the benchmarks' records into a Markdown table of ratios
(lum time / peer time, below 1: lum is faster) and a plot of page-access
time against page count.

    report.py RECORD OUT_DIR [--previous OLD_RECORD] [--seconds N]

RECORD holds one line per measurement, as the benchmarks write it:
what ("|"-separated), who, median ms, fastest ms, slowest ms, runs.
"""
import argparse
import datetime
import math
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402


def read_record(path):
    runs = {}
    with open(path) as f:
        for line in f:
            what, who, median, lo, hi, n = line.rstrip("\n").split("\t")
            runs[(what, who)] = (float(median), float(lo), float(hi), int(n))
    return runs


def pages_of(what):
    return sorted({int(w.split("|")[3]) for (w, _) in RUNS if w.startswith(what)})


def rows():
    """Every comparison as (section, label, lum key, peer key); a key is
    (what, who), and a row is left out when either side was not measured."""
    out = []
    for op in ("last page", "random page"):
        for mode in ("in-process", "process"):
            for cache in ("warm", "cold"):
                for n in pages_of("access|"):
                    what = f"access|{op}|{mode}|{n}|{cache}"
                    for lum in ("lum indexed", "lum chain"):
                        out.append(("Page access (the page's strip)",
                                    f"{op}, {n:,} pages, {mode}, {cache}", (what, lum), (what, "libtiff")))
    for mode, peer in (("in-process", "libtiff"), ("process", "tiffinfo")):
        for cache in ("warm", "cold"):
            for n in pages_of("describe|"):
                what = f"describe|every page|{mode}|{n}|{cache}"
                for lum in ("lum indexed", "lum chain"):
                    out.append(("Describing every page", f"{n:,} pages, {mode}, {cache}", (what, lum), (what, peer)))
    for n in sorted({int(w.split("|")[3]) for (w, _) in RUNS if w.startswith("write|")}):
        what = f"write|letter G4|in-process|{n}|-"
        out.append(("Writing (in-process)", f"{n:,} letter pages", (what, "lum"), (what, "libtiff")))
    for cache in ("warm", "cold"):
        what = f"extract|letter G4|10000|{cache}"
        for lum in ("lumxtrct", "lumtool extract"):
            out.append(("Extracting the last page of 10,000 (a file lum wrote) into a new file", f"{cache}", (what, lum), (what, "tiffcp")))
    for (w, who) in RUNS:
        if w.startswith("delete|") and who == "lumdelpgs":
            n = int(w.split("|")[2])
            for lum in ("lumdelpgs", "lumtool delete"):
                for peer in ("tiffcp", "cp", "cp+sync"):
                    out.append(("Deleting and merging", f"delete the middle page of {n:,}", (w, lum), (w, peer)))
        if w.startswith("merge|") and who == "lumtool copy":
            n = int(w.split("|")[2])
            for peer in ("tiffcp", "cp"):
                out.append(("Deleting and merging", f"merge 4 files of {n // 4:,} pages", (w, who), (w, peer)))
        if w.startswith("move|") and who == "lumtool move":
            n = int(w.split("|")[2])
            reorder = f"reorder|100 pages|{n}|-"
            out.append(("Moving and reordering in place (tiffcp rewrites the file)",
                        f"move the last of {n:,} pages to the front", (w, "lum (in-process)"), (w, "tiffcp")))
            out.append(("Moving and reordering in place (tiffcp rewrites the file)",
                        f"move the last of {n:,} pages to the front", (w, "lumtool move"), (w, "tiffcp")))
            out.append(("Moving and reordering in place (tiffcp rewrites the file)",
                        f"reorder 100 of {n:,} pages", (reorder, "lum (in-process)"), (w, "tiffcp")))
    for image in sorted({w.split("|")[1] for (w, _) in RUNS if w.startswith("pcx|")}):
        what = f"pcx|{image}|-|-"
        for peer in ("Pillow", "ImageMagick"):
            out.append(("PCX encoding (lum, Pillow: in-process; ImageMagick: a convert process)",
                        image, (what, "lum"), (what, peer)))
    for (w, who) in sorted(RUNS):
        if w.startswith("block|") and who == "lum block":
            _, op, _, n, cache = w.split("|")
            label = f"{op}, {int(n):,} letter pages" + ("" if cache == "-" else f", {cache}")
            out.append(("The block format against TIFF (both lum, in-process)", label, (w, who), (w, "lum TIFF")))
    order = list(dict.fromkeys(r[0] for r in out))
    return sorted((r for r in out if r[2] in RUNS and r[3] in RUNS), key=lambda r: order.index(r[0]))


def summary(selected):
    """The rows README shows: the largest file, and one row of each other kind."""
    biggest = max(pages_of("access|"), default=0)
    keep = []
    for row in selected:
        sec, label, lum, peer = row
        what = lum[0].split("|")
        if what[0] in ("access", "describe"):
            if int(what[3]) == biggest and (what[0] == "describe" or what[1] == "last page" or lum[1] == "lum indexed"):
                keep.append(row)
        elif what[0] == "write":
            keep.append(row) if what[3] == str(max(int(w.split("|")[3]) for (w, _) in RUNS if w.startswith("write|"))) else None
        elif what[0] == "block":
            keep.append(row) if what[3] == "1000" and what[4] != "cold" else None
        elif what[0] == "delete":
            keep.append(row) if lum[1] == "lumtool delete" else None
        else:
            keep.append(row)
    return keep


def ms(v):
    return f"{v:.3f}" if v < 10 else f"{v:.1f}" if v < 1000 else f"{v:,.0f}"


def cell(key):
    median, lo, hi, n = RUNS[key]
    return f"{ms(median)} ({ms(lo)}–{ms(hi)}, {n})"


def shown(r):
    """A ratio with two significant digits, never in e-notation."""
    if not r > 0:
        return "-"
    return f"{r:.1f}" if r >= 10 else f"{r:.{max(2, 1 - math.floor(math.log10(r)))}f}"


def ratio(runs, lum, peer):
    return runs[lum][0] / runs[peer][0] if runs[peer][0] > 0 else float("nan")


def table(selected, previous):
    lines, section, changes = [], None, []
    for sec, label, lum, peer in selected:
        if sec != section:
            section = sec
            lines += ["", f"### {sec}", "",
                      "| case | lum side | lum ms | peer | peer ms | ratio |" + (" previous run | change |" if previous else ""),
                      "|---|---|---:|---|---:|---:|" + ("---:|---:|" if previous else "")]
        r = ratio(RUNS, lum, peer)
        row = f"| {label} | {lum[1]} | {cell(lum)} | {peer[1]} | {cell(peer)} | {shown(r)} |"
        if previous:
            if lum in previous and peer in previous:
                p = ratio(previous, lum, peer)
                changes.append((abs(r / p - 1), sec, label, lum[1], peer[1], p, r))
                row += f" {shown(p)} | {100 * (r / p - 1):+.0f}% |"
            else:
                row += " | |"
        lines.append(row)
    return lines, changes


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    load = open("/proc/loadavg").read().split()[:3]
    return model, os.cpu_count(), " ".join(load)


def plot(path):
    sides = (("lum indexed", "tab:green"), ("lum chain", "tab:blue"), ("libtiff", "tab:red"))
    fig, axes = plt.subplots(2, 2, figsize=(9, 6.5), sharex=True)
    for i, mode in enumerate(("in-process", "process")):
        for j, cache in enumerate(("warm", "cold")):
            ax = axes[i][j]
            for who, colour in sides:
                for op, style in (("last page", "-"), ("random page", "--")):
                    pts = [(n, RUNS[(f"access|{op}|{mode}|{n}|{cache}", who)][0]) for n in pages_of("access|")
                           if (f"access|{op}|{mode}|{n}|{cache}", who) in RUNS]
                    if pts:
                        ax.plot(*zip(*pts), style, color=colour, marker="o", markersize=3, label=f"{who}, {op}")
            ax.set_xscale("log")
            ax.set_yscale("log")
            ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}"))
            ax.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
            ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:,.0f}"))
            ax.set_title(f"{mode}, {cache} cache", fontsize=10)
            ax.grid(True, which="both", alpha=0.3)
            if j == 0:
                ax.set_ylabel("ms (median)")
            if i == 1:
                ax.set_xlabel("pages in the file")
    axes[0][0].legend(fontsize=7)
    fig.suptitle("Fetching one page's strip from a file of scanned letter pages", fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=72)


def main():
    global RUNS
    ap = argparse.ArgumentParser()
    ap.add_argument("record")
    ap.add_argument("out")
    ap.add_argument("--previous")
    ap.add_argument("--seconds", type=int, default=0)
    args = ap.parse_args()
    RUNS = read_record(args.record)
    previous = read_record(args.previous) if args.previous and os.path.exists(args.previous) else None
    model, cpus, load = machine()
    os.makedirs(args.out, exist_ok=True)
    plot(os.path.join(args.out, "access.png"))
    lines, changes = table(rows(), previous)
    head = [
        "# Benchmark report",
        "",
        f"Made by `bench/run` on {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, "
        f"{cpus} CPUs ({model}), load average {load} at the end; "
        f"the whole run took {args.seconds // 60} min {args.seconds % 60} s.",
        "",
        "Each time is the median in ms, with the fastest and slowest run and the number of runs in brackets. "
        "ratio = lum ms / peer ms: below 1, lum is faster. Pages are scanned letters "
        "(1728 x 2292, one G4 strip of about 40 KiB each); \"lum chain\" reads the file libtiff wrote, "
        "\"lum indexed\" a copy that `lumtool index` gave a page index. \"process\" times a whole "
        "program (`lumtool dump`, `lumtool info`, ...) against the peer's; \"cold\" runs find the file "
        "evicted from the page cache (fsync, then POSIX_FADV_DONTNEED on that file only).",
        "",
        "![page access](access.png)",
    ]
    if changes:
        changes.sort(reverse=True)
        over = [c for c in changes if c[0] > 0.2]
        head += ["", f"Against the previous run: {len(changes)} ratios, {len(over)} moved by more than 20%, "
                 f"the largest by {100 * changes[0][0]:.0f}%."]
        for c in over:
            head.append(f"- {c[1]}: {c[2]}, {c[3]} / {c[4]}: {shown(c[5])} then, {shown(c[6])} now")
    with open(os.path.join(args.out, "report.md"), "w") as f:
        f.write("\n".join(head + lines) + "\n")
    with open(os.path.join(args.out, "summary.md"), "w") as f:
        f.write("\n".join(table(summary(rows()), None)[0]).lstrip("\n") + "\n")


RUNS = {}
if __name__ == "__main__":
    main()
