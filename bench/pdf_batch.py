#!/usr/bin/env python3
"""Times inkmark-cli against a plain qpdf copy of the same input, in one run.

usage: bench/pdf_batch.py BUILD_DIR [--pages 1000] [--big-pages 40000] [--skip-big]

Makes a 1000-page text PDF and a 40,000-page PDF with bench's make_sample_pdf,
then for each prints pages per second, the ratio of inkmark-cli's time to the
qpdf copy's, peak memory of both, and the output size against the input size
and against qpdf's own --force-version=1.4 copy (bytes added per page); with both
files, how much each extra page adds to the peak memory of either program.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time


def run_measured(cmd, env=None):
    """Runs cmd in a fresh child; returns (seconds, peak RSS in MiB)."""
    # A wrapper process isolates the peak RSS of this one command.
    code = (
        "import resource,subprocess,sys,time;"
        "t=time.perf_counter();r=subprocess.run(sys.argv[1:]);"
        "e=time.perf_counter()-t;"
        "m=resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss;"
        "print(e,m,r.returncode)"
    )
    out = subprocess.run([sys.executable, "-c", code] + cmd, env=env,
                         capture_output=True, text=True, check=True).stdout.split()
    seconds, rss_kib, rc = float(out[-3]), int(out[-2]), int(out[-1])
    if rc != 0:
        raise SystemExit(f"command failed ({rc}): {' '.join(cmd)}")
    return seconds, rss_kib / 1024.0


def best_of(n, cmd, env=None):
    runs = [run_measured(cmd, env) for _ in range(n)]
    return min(r[0] for r in runs), max(r[1] for r in runs)


def bench_file(build, work, name, pages, lines, repeats):
    maker = os.path.join(build, "bin", "make_sample_pdf")
    cli = os.path.join(build, "bin", "inkmark-cli")
    src = os.path.join(work, f"{name}.pdf")
    subprocess.run([maker, src, "--pages", str(pages), "--lines", str(lines)], check=True)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    profile = os.path.join(work, "profile")
    outdir = os.path.join(work, "out")
    os.makedirs(outdir, exist_ok=True)

    # A warm-up run creates the profile and caches the reference raster, so
    # neither the time nor the peak memory below includes that one-off work.
    warm = os.path.join(work, "warm-up.pdf")
    if not os.path.exists(warm):
        subprocess.run([maker, warm, "--pages", "1"], check=True)
        subprocess.run([cli, "--profile", profile, "--template", "Demo 1", "--output-dir", outdir,
                        "--quiet", warm], env=env, check=True)

    copy = os.path.join(work, f"{name}-copy.pdf")
    copy14 = os.path.join(work, f"{name}-copy14.pdf")
    t_copy, m_copy = best_of(repeats, ["qpdf", src, copy])
    subprocess.run(["qpdf", "--force-version=1.4", src, copy14], check=True)
    t_ikm, m_ikm = best_of(repeats, [cli, "--profile", profile, "--template", "Demo 1",
                                     "--output-dir", outdir, "--suffix", "_wm",
                                     "--jobs", "1", "--quiet", src], env)
    out = os.path.join(outdir, f"{name}_wm.pdf")
    size_in = os.path.getsize(src)
    size_out = os.path.getsize(out)
    size_14 = os.path.getsize(copy14)
    print(f"{name}: {pages} pages, input {size_in / 1e6:.2f} MB")
    print(f"  qpdf copy      {t_copy:8.3f} s  {pages / t_copy:9.0f} pages/s  peak {m_copy:7.1f} MiB")
    print(f"  inkmark-cli    {t_ikm:8.3f} s  {pages / t_ikm:9.0f} pages/s  peak {m_ikm:7.1f} MiB")
    print(f"  ratio to copy  {t_ikm / t_copy:8.2f}")
    print(f"  peak memory over the qpdf copy {m_ikm - m_copy:+.1f} MiB")
    print(f"  output {size_out / 1e6:.2f} MB = {size_out / size_in:.3f} x input; "
          f"{(size_out - size_14) / pages:.1f} bytes/page over qpdf --force-version=1.4")
    return pages, m_copy, m_ikm


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--pages", type=int, default=1000)
    ap.add_argument("--big-pages", type=int, default=40000)
    ap.add_argument("--skip-big", action="store_true")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--big-repeats", type=int, default=2,
                    help="runs of the 40,000-page file; the best counts (timing noise)")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="ikm-bench-")
    try:
        small = bench_file(a.build, work, "text1000", a.pages, 40, a.repeats)
        if not a.skip_big:
            big = bench_file(a.build, work, "text40000", a.big_pages, 5, a.big_repeats)
            # Fixed costs cancel out: what each extra page adds to the peak.
            pages = big[0] - small[0]
            if pages > 0:
                per_page = [(big[i] - small[i]) * 1048576 / pages for i in (1, 2)]
                print(f"peak memory growth per page: qpdf copy {per_page[0]:.0f} bytes, "
                      f"inkmark-cli {per_page[1]:.0f} bytes")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
