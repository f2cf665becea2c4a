#!/usr/bin/env python3
"""Times inkmark-cli against a plain qpdf copy of the same input, in one run.

usage: bench/pdf_batch.py BUILD_DIR [--skip-big] [--only CASE,...] [--repeats N]
                          [--big-repeats N] [--cold] [--floors] [--json FILE|-]
                          [--keep DIR]

Makes its inputs with BUILD_DIR/bin/make_sample_pdf (and qpdf), then for each
runs `inkmark-cli --jobs 1` (template "Demo 1") and the plain `qpdf IN OUT`
copy alternately, several times, and reports:
  - wall time of either, median and min-max; the ratio of inkmark-cli's median
    to the copy's, with the spread of the run-by-run ratios; the goals are
    judged on that ratio. CPU time (user and system, children included) is
    shown as well: it suffers less from a busy machine, but hides the work
    inkmark-cli does on a second thread or in its qpdf run while waiting;
  - peak memory of either: the largest resident set of the process and the
    children it waited for (inkmark-cli's qpdf runs included), taken by
    BUILD_DIR/bin/run_measured (bench/run_measured.c): from Python, every
    child would show at least Python's own 14 MiB;
  - the output size against the source, and the bytes each watermarked page
    adds over the source (over qpdf's copy where `qpdf --check` finds the
    source damaged), as measured and net of the watermark's one-off objects
    (its drawing, about 6.5 KB for "Demo 1", carried once by every output and
    measured from a 2-page and a 3-page output);
  - PASS or FAIL against the goals below, and the machine's load average.

Inputs (CASE names):
  text1000    1000 text pages, about 2 MB
  mixed200    200 pages of four sizes, /Rotate 0/90/180/270, some CropBoxes,
              some MediaBoxes away from the origin
  files200    200 one-page files in one inkmark-cli call, against a loop of
              200 qpdf copies
  text40000   40,000 pages with a one-line heading, about 12 MB (left out
              with --skip-big)
  objstm1000  text1000 rewritten by qpdf with object streams
  sizes500    500 pages, every one a size of its own (A4 and Letter widened by
              0.01 pt a page, heights a few points apart), /Rotate
              0/90/180/270, as scans give; plain
  sizes500packed  sizes500 rewritten by qpdf with object streams
  objects     one page with 500 small objects (a structure tree) in object
              streams, about 6 KB

inkmark-cli keeps laid-out text in a cache folder (here one in the work
folder, filled by the warm-up run): the runs find it warm, as repeated calls
with one template do. With --cold it is emptied before every run, so each
lays its text out with the fonts and writes the cache.

Goals: text1000 at most 0.6x the copy; mixed200 and text40000 at most 1.0x
the copy with peak memory no more than the copy's; files200 at most 1.0x the
loop; every output at most 100 bytes per watermarked page over its source
(net of the one-off objects, else no one-page file could pass). The sizes500
inputs are there for their size and have no time goal: the time of pages of
mixed sizes is judged on mixed200.
Exits 0 whether goals pass or not; 1 when a command fails or an output does
not have its source's pages.
"""
import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TEMPLATE = "Demo 1"
# --floors: programs that only open the input with libqpdf and list its pages
# (bench/floor_probe.cpp), the least any run over libqpdf costs, started on
# each library set.
FLOORS = {
    "qpdf": "libqpdf alone opens it and lists its pages",
    "qtcore": "the same after starting QtCore (QCoreApplication)",
    "qtgui": "the same after starting Qt Gui (QGuiApplication)",
}
BYTES_PER_PAGE_LIMIT = 100.0

# name: (description, time limit against the copy or None, memory goal, big input)
CASES = {
    "text1000": ("1000 text pages", 0.6, False, False),
    "mixed200": ("200 pages of mixed sizes and turns", 1.0, True, False),
    "files200": ("200 one-page files, one call, --jobs 1 (against a loop of 200 copies)",
                 1.0, False, False),
    "text40000": ("40,000 pages", 1.0, True, True),
    "objstm1000": ("1000 text pages with object streams", None, False, False),
    "objects": ("1 page, 500 small objects in object streams", None, False, False),
    "sizes500": ("500 pages, every one a size of its own", None, False, False),
    "sizes500packed": ("500 pages, every one a size of its own, with object streams", None,
                       False, False),
}

# The wrapper runs the commands one after another; RUSAGE_CHILDREN then holds
# the largest resident set of any of them (and of their waited-for children),
# not of the wrapper itself.
def log(msg):
    print(msg, file=sys.stderr, flush=True)


def run_measured(tool, cmds, env=None):
    """Runs the commands one after another through bench/run_measured.c;
    returns (wall seconds, peak RSS in MiB, CPU seconds)."""
    args = [tool]
    for c in cmds:
        args += c + [";"]
    out = subprocess.run(args, env=env, capture_output=True, text=True, check=True).stdout.split()
    seconds, cpu, rss_kib, rc = float(out[-4]), float(out[-3]), int(out[-2]), int(out[-1])
    if rc != 0:
        shown = " ".join(cmds[0][:8]) + (" ..." if len(cmds[0]) > 8 or len(cmds) > 1 else "")
        raise SystemExit(f"command failed ({rc}): {shown}")
    return seconds, rss_kib / 1024.0, cpu


def stats(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "runs": values}


def load_average():
    return [round(x, 2) for x in os.getloadavg()]


def has_object_streams(path):
    with open(path, "rb") as f:
        return b"/ObjStm" in f.read()


def header_version(path):
    with open(path, "rb") as f:
        head = f.read(16)
    return head.split(b"\n")[0].split(b"\r")[0].decode("latin-1").strip()


def page_count(path):
    r = subprocess.run(["qpdf", "--show-npages", path], capture_output=True, text=True)
    return int(r.stdout.strip()) if r.returncode in (0, 3) and r.stdout.strip() else -1


def is_damaged(path):
    """qpdf --check exits 2 on errors and 3 on warnings (damage it repaired)."""
    return subprocess.run(["qpdf", "--check", path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0


class Bench:
    def __init__(self, build, work, repeats, big_repeats, cold=False, floors=False):
        self.maker = os.path.join(build, "bin", "make_sample_pdf")
        self.cli = os.path.join(build, "bin", "inkmark-cli")
        self.measurer = os.path.join(build, "bin", "run_measured")
        for tool in (self.maker, self.cli, self.measurer):
            if not os.access(tool, os.X_OK):
                raise SystemExit(f"not built: {tool} (build inkmark-cli, make_sample_pdf and "
                                 "run_measured)")
        if shutil.which("qpdf") is None:
            raise SystemExit("qpdf not found")
        self.work = work
        self.repeats = repeats
        self.big_repeats = big_repeats
        self.cold = cold
        self.floors = {}
        if floors:
            for kind in FLOORS:
                tool = os.path.join(build, "bin", f"floor_{kind}")
                if not os.path.exists(tool):
                    raise SystemExit(f"not built: {tool} (build floor_{kind} for --floors)")
                self.floors[kind] = tool
        self.cache = os.path.join(work, "cache")
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CACHE_HOME=self.cache)
        self.profile = os.path.join(work, "profile")
        self.warm_up()

    def make(self, out, *args):
        subprocess.run([self.maker, out] + [str(a) for a in args], check=True)
        return out

    def warm_up(self):
        # Creates the profile and caches the reference raster, so neither the
        # times nor the peaks below include that one-off work. The same run
        # measures what the watermark adds to any output once, whatever its
        # page count (its drawing and font objects): with g(n) the growth of
        # an n-page output, the one-off part is 3 g(2) - 2 g(3). Not from a
        # 1-page output: a page of a size no other page has takes the drawing
        # into its own content, with no form for its size, so one page costs
        # less than a page among pages of its size.
        sources = [self.make(os.path.join(self.work, f"warm-up-{n}.pdf"), "--pages", n)
                   for n in (2, 3)]
        outdir = os.path.join(self.work, "warm-out")
        subprocess.run(self.ikm_command(outdir, sources), env=self.env, check=True)
        growth = [os.path.getsize(os.path.join(outdir, os.path.basename(s)[:-4] + "_wm.pdf"))
                  - os.path.getsize(s) for s in sources]
        self.one_off_bytes = max(0, 3 * growth[0] - 2 * growth[1])

    def run_ikm(self, cmds):
        if self.cold:
            shutil.rmtree(os.path.join(self.cache, "inkmark"), ignore_errors=True)
        return run_measured(self.measurer, cmds, self.env)

    def ikm_command(self, outdir, sources):
        return [self.cli, "--profile", self.profile, "--template", TEMPLATE,
                "--output-dir", outdir, "--suffix", "_wm", "--jobs", "1", "--quiet",
                "--"] + sources

    # --- inputs --------------------------------------------------------------

    def input_text1000(self):
        return [self.make(os.path.join(self.work, "text1000.pdf"), "--pages", 1000,
                          "--lines", 60, "--columns", 2, "--varied")]

    def input_mixed200(self):
        return [self.make(os.path.join(self.work, "mixed200.pdf"), "--pages", 200, "--mixed",
                          "--turns", "--crop-every", 3, "--offset-every", 5, "--lines", 40)]

    def input_files200(self):
        folder = os.path.join(self.work, "files200")
        os.makedirs(folder, exist_ok=True)
        return [self.make(os.path.join(folder, f"one-{i:03d}.pdf"), "--pages", 1,
                          "--lines", 40, "--title", f"Letter {i + 1}") for i in range(200)]

    def input_text40000(self):
        return [self.make(os.path.join(self.work, "text40000.pdf"), "--pages", 40000,
                          "--lines", 0, "--title", "Memo")]

    def input_objstm1000(self):
        plain = os.path.join(self.work, "text1000.pdf")
        if not os.path.exists(plain):
            self.input_text1000()
        out = os.path.join(self.work, "objstm1000.pdf")
        subprocess.run(["qpdf", "--object-streams=generate", plain, out], check=True)
        return [out]

    def input_objects(self):
        plain = self.make(os.path.join(self.work, "objects-plain.pdf"), "--pages", 1,
                          "--objects", 500)
        out = os.path.join(self.work, "objects.pdf")
        subprocess.run(["qpdf", "--object-streams=generate", "--compression-level=9", plain,
                        out], check=True)
        return [out]

    def input_sizes500(self):
        return [self.make(os.path.join(self.work, "sizes500.pdf"), "--pages", 500, "--mixed",
                          "--own-sizes", "--turns", "--lines", 40)]

    def input_sizes500packed(self):
        plain = os.path.join(self.work, "sizes500.pdf")
        if not os.path.exists(plain):
            self.input_sizes500()
        out = os.path.join(self.work, "sizes500packed.pdf")
        subprocess.run(["qpdf", "--object-streams=generate", plain, out], check=True)
        return [out]

    # --- one case ------------------------------------------------------------

    def run_case(self, name):
        description, time_limit, memory_goal, big = CASES[name]
        log(f"[{name}] making the input")
        sources = getattr(self, f"input_{name}")()
        repeats = self.big_repeats if big else self.repeats
        case_dir = os.path.join(self.work, f"run-{name}")
        copy_dir = os.path.join(case_dir, "copy")
        out_dir = os.path.join(case_dir, "out")
        os.makedirs(copy_dir, exist_ok=True)
        copies = [os.path.join(copy_dir, os.path.basename(s)) for s in sources]
        outputs = [os.path.join(out_dir, os.path.basename(s)[:-4] + "_wm.pdf") for s in sources]
        copy_cmds = [["qpdf", s, c] for s, c in zip(sources, copies)]
        ikm_cmds = [self.ikm_command(out_dir, sources)]

        load_before = load_average()
        copy_runs, ikm_runs = [], []
        floor_runs = {kind: [] for kind in self.floors}
        for i in range(repeats):
            log(f"[{name}] run {i + 1}/{repeats}")
            # Alternating runs share the load drift of the machine; the
            # order swaps so that neither always finds the source cached.
            for path in copies + outputs:
                if os.path.exists(path):
                    os.remove(path)
            if i % 2 == 0:
                copy_runs.append(run_measured(self.measurer, copy_cmds))
                ikm_runs.append(self.run_ikm(ikm_cmds))
            else:
                ikm_runs.append(self.run_ikm(ikm_cmds))
                copy_runs.append(run_measured(self.measurer, copy_cmds))
            for kind, tool in self.floors.items():
                floor_runs[kind].append(
                    run_measured(self.measurer, [[tool] + sources], self.env))
        load_after = load_average()

        pages = [page_count(s) for s in sources]
        problems = []
        for s, o, n in zip(sources, outputs, pages):
            if not os.path.exists(o):
                problems.append(f"no output for {os.path.basename(s)}")
            elif page_count(o) != n:
                problems.append(f"{os.path.basename(o)} has {page_count(o)} pages, "
                                f"the source {n}")
        if problems:
            raise SystemExit(f"[{name}] " + "; ".join(problems[:5]))

        # Bytes a watermarked page adds over its reference (the source, or
        # qpdf's copy of it where the source is damaged): as measured, and net
        # of the watermark's one-off objects, which every output carries once.
        damaged = [is_damaged(s) for s in sources]
        raw_per_page, net_per_page = [], []
        for s, c, o, n, bad in zip(sources, copies, outputs, pages, damaged):
            growth = os.path.getsize(o) - os.path.getsize(c if bad else s)
            raw_per_page.append(growth / n)
            net_per_page.append((growth - self.one_off_bytes) / n)
        source_bytes = sum(os.path.getsize(s) for s in sources)
        copy_bytes = sum(os.path.getsize(c) for c in copies)
        output_bytes = sum(os.path.getsize(o) for o in outputs)

        copy_t = stats([r[0] for r in copy_runs])
        ikm_t = stats([r[0] for r in ikm_runs])
        ratio = stats([i[0] / c[0] for i, c in zip(ikm_runs, copy_runs)])
        ratio["of_medians"] = ikm_t["median"] / copy_t["median"]
        copy_cpu = stats([r[2] for r in copy_runs])
        ikm_cpu = stats([r[2] for r in ikm_runs])
        copy_m = stats([r[1] for r in copy_runs])
        ikm_m = stats([r[1] for r in ikm_runs])

        goals = []
        if time_limit is not None:
            goals.append({"key": "time", "goal": f"time <= {time_limit:g}x copy", "limit": time_limit,
                          "value": ratio["of_medians"],
                          "pass": ratio["of_medians"] <= time_limit})
        if memory_goal:
            goals.append({"key": "memory", "goal": "peak memory <= copy's", "limit": copy_m["median"],
                          "value": ikm_m["median"], "pass": ikm_m["median"] <= copy_m["median"]})
        worst = max(net_per_page)
        goals.append({"key": "size", "goal": f"<= {BYTES_PER_PAGE_LIMIT:g} bytes/page over the source",
                      "limit": BYTES_PER_PAGE_LIMIT, "value": worst,
                      "pass": worst <= BYTES_PER_PAGE_LIMIT})
        growth = output_bytes - source_bytes

        return {
            "case": name, "description": description, "files": len(sources),
            "pages": sum(pages), "repeats": repeats,
            "damaged_sources": sum(damaged),
            "source_bytes": source_bytes, "copy_bytes": copy_bytes,
            "output_bytes": output_bytes, "output_to_source": output_bytes / source_bytes,
            "watermark_one_off_bytes": self.one_off_bytes,
            "bytes_per_page_over_source": (growth - self.one_off_bytes * len(sources))
                                          / sum(pages),
            "bytes_per_page_worst_file": worst,
            "raw_bytes_per_page_over_source": growth / sum(pages),
            "raw_bytes_per_page_worst_file": max(raw_per_page),
            "source_version": header_version(sources[0]),
            "output_version": header_version(outputs[0]),
            "source_object_streams": has_object_streams(sources[0]),
            "output_object_streams": has_object_streams(outputs[0]),
            "copy_seconds": copy_t, "inkmark_seconds": ikm_t, "ratio": ratio,
            "copy_cpu_seconds": copy_cpu, "inkmark_cpu_seconds": ikm_cpu,
            "cpu_ratio": ikm_cpu["median"] / copy_cpu["median"],
            "copy_peak_mib": copy_m, "inkmark_peak_mib": ikm_m,
            "load_before": load_before, "load_after": load_after,
            "goals": goals, "pass": all(g["pass"] for g in goals),
            "floors": {kind: {"seconds": stats([r[0] for r in runs]),
                              "peak_mib": stats([r[1] for r in runs]),
                              "ratio": statistics.median(r[0] / c[0]
                                                         for r, c in zip(runs, copy_runs))}
                       for kind, runs in floor_runs.items()},
        }


def spread(s, fmt):
    return f"{fmt.format(s['median'])} ({fmt.format(s['min'])}-{fmt.format(s['max'])})"


def print_case(r, out):
    p = lambda text="": print(text, file=out)
    p(f"{r['case']}: {r['description']}")
    p(f"  {r['files']} file(s), {r['pages']} pages, source {r['source_bytes'] / 1e6:.3f} MB "
      f"{r['source_version']}{' with object streams' if r['source_object_streams'] else ''}; "
      f"{r['repeats']} runs; load {r['load_before'][0]} -> {r['load_after'][0]}")
    p(f"  qpdf copy    {spread(r['copy_seconds'], '{:.3f}')} s  "
      f"cpu {spread(r['copy_cpu_seconds'], '{:.3f}')} s  "
      f"peak {spread(r['copy_peak_mib'], '{:.1f}')} MiB")
    p(f"  inkmark-cli  {spread(r['inkmark_seconds'], '{:.3f}')} s  "
      f"cpu {spread(r['inkmark_cpu_seconds'], '{:.3f}')} s  "
      f"peak {spread(r['inkmark_peak_mib'], '{:.1f}')} MiB")
    p(f"  ratio to copy {r['ratio']['of_medians']:.2f} "
      f"(run by run {r['ratio']['min']:.2f}-{r['ratio']['max']:.2f}); "
      f"of cpu time {r['cpu_ratio']:.2f}")
    p(f"  output {r['output_bytes'] / 1e6:.3f} MB {r['output_version']}"
      f"{' with object streams' if r['output_object_streams'] else ''} = "
      f"{r['output_to_source']:.3f} x source (qpdf copy {r['copy_bytes'] / 1e6:.3f} MB)")
    worst = lambda key: f", worst file {r[key]:+.1f}" if r["files"] > 1 else ""
    p(f"  bytes/page over the source: {r['bytes_per_page_over_source']:+.1f}"
      f"{worst('bytes_per_page_worst_file')} net of the watermark's one-off "
      f"{r['watermark_one_off_bytes']} bytes per output; as measured "
      f"{r['raw_bytes_per_page_over_source']:+.1f}{worst('raw_bytes_per_page_worst_file')}")
    for g in r["goals"]:
        p(f"  {'PASS' if g['pass'] else 'FAIL'}  {g['goal']}: {g['value']:.2f}")
    for kind, f in r["floors"].items():
        p(f"  floor, {FLOORS[kind]}: {spread(f['seconds'], '{:.3f}')} s = {f['ratio']:.2f} x copy, "
          f"peak {f['peak_mib']['median']:.1f} MiB")
    p()


def size_text(n):
    return f"{n / 1e6:.1f} MB" if n >= 1e6 else f"{n / 1e3:.0f} KB"


def print_table(results, out):
    """A Markdown table, as the README keeps it."""
    p = lambda text: print(text, file=out)
    p("| input | qpdf copy s | inkmark-cli s | ratio (run by run) | peak MiB copy / inkmark "
      "| cpu ratio | output / source | bytes/page over source (net / as measured) | goals |")
    p("|---|---|---|---|---|---|---|---|---|")
    for r in results:
        goals = ", ".join(f"{g['key']} {'PASS' if g['pass'] else 'FAIL'}" for g in r["goals"])
        p(f"| {r['case']} ({size_text(r['source_bytes'])}) "
          f"| {spread(r['copy_seconds'], '{:.3f}')} "
          f"| {spread(r['inkmark_seconds'], '{:.3f}')} "
          f"| {r['ratio']['of_medians']:.2f} ({r['ratio']['min']:.2f}-{r['ratio']['max']:.2f}) "
          f"| {r['copy_peak_mib']['median']:.1f} / {r['inkmark_peak_mib']['median']:.1f} "
          f"| {r['cpu_ratio']:.2f} | {r['output_to_source']:.2f} "
          f"| {r['bytes_per_page_worst_file']:.0f} / {r['raw_bytes_per_page_worst_file']:.0f} "
          f"| {goals} |")


def memory_growth_per_page(results):
    """What each extra page adds to either peak; fixed costs cancel out."""
    by_name = {r["case"]: r for r in results}
    small, big = by_name.get("text1000"), by_name.get("text40000")
    if not small or not big or big["pages"] <= small["pages"]:
        return None
    pages = big["pages"] - small["pages"]
    return {who: (big[f"{who}_peak_mib"]["median"] - small[f"{who}_peak_mib"]["median"])
            * 1048576 / pages for who in ("copy", "inkmark")}


def main():
    ap = argparse.ArgumentParser(
        description="Times inkmark-cli against a plain qpdf copy (see the module text).")
    ap.add_argument("build", help="build folder with bin/inkmark-cli and bin/make_sample_pdf")
    ap.add_argument("--skip-big", action="store_true", help="leave out the 40,000-page input")
    ap.add_argument("--only", help="comma-separated cases: " + ", ".join(CASES))
    ap.add_argument("--repeats", type=int, default=5, help="runs of each input (default 5)")
    ap.add_argument("--big-repeats", type=int, default=3,
                    help="runs of the 40,000-page input (default 3)")
    ap.add_argument("--cold", action="store_true",
                    help="empty inkmark-cli's text cache before every run")
    ap.add_argument("--json", metavar="FILE",
                    help="also write the results as JSON to FILE (- for standard output, "
                         "then the text report goes to standard error)")
    ap.add_argument("--keep", metavar="DIR", help="work in DIR and keep the inputs and outputs")
    ap.add_argument("--floors", action="store_true",
                    help="also time programs that only open each input with libqpdf and list "
                         "its pages, on libqpdf alone, with QtCore and with Qt Gui started "
                         "(build floor_qpdf, floor_qtcore and floor_qtgui)")
    a = ap.parse_args()

    names = list(CASES)
    if a.only:
        names = [n.strip() for n in a.only.split(",") if n.strip()]
        unknown = [n for n in names if n not in CASES]
        if unknown:
            ap.error(f"unknown case(s): {', '.join(unknown)}")
    if a.skip_big:
        names = [n for n in names if not CASES[n][3]]
    if a.repeats < 1 or a.big_repeats < 1:
        ap.error("repetitions must be at least 1")

    text_out = sys.stderr if a.json == "-" else sys.stdout
    if a.keep:
        os.makedirs(a.keep, exist_ok=True)
        work = os.path.abspath(a.keep)
    else:
        work = tempfile.mkdtemp(prefix="ikm-bench-")
    started = time.time()
    load_start = load_average()
    try:
        bench = Bench(os.path.abspath(a.build), work, a.repeats, a.big_repeats, a.cold,
                      a.floors)
        results = [bench.run_case(n) for n in names]
    except subprocess.CalledProcessError as e:
        raise SystemExit(f"command failed ({e.returncode}): {' '.join(map(str, e.cmd[:8]))}")
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)

    print(f"machine: {platform.node()}, {os.cpu_count()} cpus, load average "
          f"{load_start} at the start, {load_average()} at the end, "
          f"{time.time() - started:.0f} s in all; text cache "
          f"{'emptied before every run' if a.cold else 'warm'}\n", file=text_out)
    for r in results:
        print_case(r, text_out)
    print_table(results, text_out)
    growth = memory_growth_per_page(results)
    if growth:
        print(f"\npeak memory growth per page (text1000 to text40000): qpdf copy "
              f"{growth['copy']:.0f} bytes, inkmark-cli {growth['inkmark']:.0f} bytes",
              file=text_out)
    failed = [r["case"] for r in results if not r["pass"]]
    print(f"\ngoals: {'all PASS' if not failed else 'FAIL in ' + ', '.join(failed)}",
          file=text_out)

    if a.json:
        doc = {"cpus": os.cpu_count(), "load_start": load_start, "load_end": load_average(),
               "repeats": a.repeats, "big_repeats": a.big_repeats, "template": TEMPLATE,
               "cold_text_cache": a.cold,
               "bytes_per_page_limit": BYTES_PER_PAGE_LIMIT,
               "memory_growth_per_page": growth, "cases": results}
        text = json.dumps(doc, indent=2)
        if a.json == "-":
            print(text)
        else:
            with open(a.json, "w") as f:
                f.write(text + "\n")


if __name__ == "__main__":
    main()
