#!/usr/bin/env python3
"""Runs inkmark-cli over a body of real PDFs and checks every output.

usage: bench/real_world_sweep.py BUILD_DIR [--cache DIR] [--packages P,...]
                                 [--per-producer N] [--limit N] [--jobs N]
                                 [--file PDF] [--json FILE|-] [--no-made]

Not part of the tests (it downloads). BUILD_DIR is a release build with
bin/inkmark-cli:
  cmake --preset release && cmake --build --preset release -j2 --target inkmark-cli

Gathering (kept in the cache folder, default $XDG_CACHE_HOME/inkmark-sweep or
/tmp/inkmark-sweep; nothing of it belongs in the repository):
  - `apt-get download` of Debian documentation packages (TeX Live documents
    from pdfTeX, LuaTeX, XeTeX and dvipdfmx, R's manuals, Ghostscript's,
    LilyPond's, reportlab's, ...), unpacked with `dpkg-deb -x`; every *.pdf and
    *.pdf.gz found;
  - variants made here with the tools on the machine from a few of them:
    linearized, object streams generated, encrypted with an owner password
    only (opens without one), encrypted with a user password (run with
    --password-file), an incremental update appended, rewritten by Ghostscript
    (ps2pdf), cairo (pdftocairo) and MuPDF (mutool clean), and damaged: a
    startxref pointing astray, the cross-reference data and trailer cut off.
  Files are grouped by their producer (`pdfinfo`) and at most --per-producer
  of each group are taken, so one producer cannot crowd out the rest.

Each file is watermarked alone with template "Demo 1" in a scratch profile
(a new one, as bench/pdf_batch.py makes) and checked:
  exit    inkmark-cli's status agrees with its JSON report and ends in time
  source  the source is unchanged (SHA-256 before and after)
  failure a failure gives one clear line and leaves no output behind
  check   `qpdf --check` finds no error or warning in the output that the
          source's own check does not have
  pages   the output has the source's page count
  mark    every page (of a long document 24 spread over it), rendered small,
          differs from the source's: the watermark shows. A page smaller than
          the text, where the watermark is drawn but off the page, is a note
  time    inkmark-cli against `qpdf IN OUT`: flagged when more than 10 times
          the copy and over 2 s
  size    output against the source: flagged when over 1.5 times the
          source (or qpdf's copy) and more than 200 KB larger
A failure whose reason is correct behaviour (a password needed, a source qpdf
cannot read either) is listed as expected, not as a fault.

Prints the corpus (producers, versions), a summary and every failed check;
--file PDF runs one file again and prints its details. Exits 1 when a check
fails, else 0.
"""
import argparse
import collections
import concurrent.futures
import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TEMPLATE = "Demo 1"
PACKAGES = [
    "texlive-latex-base-doc", "texlive-latex-recommended-doc", "texlive-metapost-doc",
    "texlive-fonts-recommended-doc", "texlive-science-doc", "texlive-humanities-doc",
    "r-doc-pdf", "asymptote-doc", "python-reportlab-doc", "ghostscript-doc", "gnuplot-doc",
    "octave-doc", "lilypond-doc-pdf", "maxima-doc",
]
USER_PASSWORD = "sweep-user"
TIMEOUT = 300
SLOW_RATIO, SLOW_SECONDS = 10.0, 2.0
LARGE_RATIO, LARGE_BYTES = 1.5, 200_000
SMALL_PAGE = 300  # points: below the width of the template's text
RENDER_PIXELS = 240
MAX_PAGES_LOOKED_AT = 24  # the long side: tiny pages (figures, snippets) too


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          errors="replace", **kw)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def pdfinfo(path):
    r = run(["pdfinfo", path])
    info = {}
    for line in r.stdout.splitlines():
        key, _, value = line.partition(":")
        info[key.strip()] = value.strip()
    return info


FAMILIES = [  # (pattern, family), the first match wins
    (r"luatex|luahbtex", "LuaTeX"), (r"xetex|xdvipdfmx", "XeTeX/xdvipdfmx"),
    (r"dvipdfm", "dvipdfm(x)"), (r"pdf.?e?tex|pdflatex", "pdfTeX"),
    (r"ghostscript", "Ghostscript"), (r"distiller", "Acrobat Distiller"),
    (r"adobe pdf library|acrobat|adobe", "Adobe other"), (r"cairo", "cairo"),
    (r"reportlab", "ReportLab"), (r"quartz", "Quartz"), (r"itext", "iText"),
    (r"openoffice|libreoffice", "LibreOffice"), (r"mupdf", "MuPDF"), (r"qpdf", "qpdf"),
    (r"microsoft|word", "Microsoft"),
]


def producer_family(info):
    text = info.get("Producer") or info.get("Creator") or ""
    for pattern, family in FAMILIES:
        if re.search(pattern, text, re.I):
            return family
    text = re.sub(r"[\d.\-]+|\(.*?\)|\[.*?\]", "", text)  # versions and dates out
    return " ".join(text.split()[:2]) or "unknown"


def pdfinfo_page_size(path, page, password=None):
    cmd = ["pdfinfo", "-f", str(page), "-l", str(page)]
    if password:
        cmd += ["-upw", password]
    m = re.search(r"Page\s+\d+\s+size:\s+([\d.]+) x ([\d.]+)", run(cmd + [path]).stdout)
    return (float(m.group(1)), float(m.group(2))) if m else None


def header_version(path):
    with open(path, "rb") as f:
        m = re.match(rb"%PDF-(\d\.\d)", f.read(16))
    return m.group(1).decode() if m else "?"


def page_count(path, password=None):
    cmd = ["qpdf", "--show-npages"]
    if password:
        cmd.append("--password=" + password)
    r = run(cmd + [path])
    try:
        return int(r.stdout.strip())
    except ValueError:
        return None


def qpdf_check(path, password=None):
    """Returns (status, set of problem lines without object numbers or offsets)."""
    cmd = ["qpdf", "--check"]
    if password:
        cmd.append("--password=" + password)
    r = run(cmd + [path], timeout=TIMEOUT)
    lines = set()
    for line in (r.stdout + r.stderr).splitlines():
        low = line.lower()
        if "warning" in low or "error" in low:
            # Object numbers and offsets differ between source and output.
            lines.add(re.sub(r"\d+", "N", line.split(":", 1)[-1].strip()))
    return r.returncode, lines


def pages_to_look_at(count):
    """Every page of a short document; of a long one the first and last
    three and some spread between."""
    if count <= MAX_PAGES_LOOKED_AT:
        return list(range(1, count + 1))
    spread = range(1, count + 1, max(1, count // (MAX_PAGES_LOOKED_AT - 6)))
    return sorted({1, 2, 3, count - 2, count - 1, count, *spread})


def render_pages(path, pages, workdir, tag, password=None):
    """Renders the given pages to grey PGM bytes, small."""
    out = {}
    for page in pages:
        stem = os.path.join(workdir, f"{tag}-{page}")
        cmd = ["pdftoppm", "-gray", "-scale-to", str(RENDER_PIXELS), "-f", str(page), "-l", str(page),
               "-singlefile"]
        if password:
            cmd += ["-upw", password]
        r = run(cmd + [path, stem], timeout=TIMEOUT)
        name = stem + ".pgm"
        if r.returncode == 0 and os.path.exists(name):
            with open(name, "rb") as f:
                out[page] = f.read()
            os.remove(name)
    return out


def pgm_pixels(data):
    m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    if not m:
        return None, None
    w, h = int(m.group(1)), int(m.group(2))
    return (w, h), data[m.end():m.end() + w * h]


def changed_pixels(a, b):
    size_a, pa = pgm_pixels(a)
    size_b, pb = pgm_pixels(b)
    if size_a is None or size_a != size_b:
        return None
    return sum(1 for x, y in zip(pa, pb) if abs(x - y) > 24)


def timed(cmd, env=None):
    start = time.perf_counter()
    try:
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           errors="replace", env=env, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, time.perf_counter() - start
    return r, time.perf_counter() - start


# --- gathering ----------------------------------------------------------------

def download(cache, packages):
    debs = os.path.join(cache, "debs")
    tree = os.path.join(cache, "tree")
    os.makedirs(debs, exist_ok=True)
    os.makedirs(tree, exist_ok=True)
    have = {f.split("_")[0] for f in os.listdir(debs) if f.endswith(".deb")}
    missing = [p for p in packages if p not in have]
    if missing:
        log(f"downloading {len(missing)} packages into {debs}")
        r = run(["apt-get", "download"] + missing, cwd=debs)
        if r.returncode != 0:
            log(r.stderr.strip())
    for deb in sorted(os.listdir(debs)):
        mark = os.path.join(tree, "." + deb + ".unpacked")
        if deb.endswith(".deb") and not os.path.exists(mark):
            subprocess.run(["dpkg-deb", "-x", os.path.join(debs, deb), tree], check=True)
            open(mark, "w").close()
    return tree


def find_pdfs(tree, cache):
    gz_dir = os.path.join(cache, "gunzipped")
    os.makedirs(gz_dir, exist_ok=True)
    found = []
    for root, _, files in os.walk(tree):
        for name in files:
            path = os.path.join(root, name)
            if os.path.islink(path):
                continue
            if name.lower().endswith(".pdf"):
                found.append(path)
            elif name.lower().endswith(".pdf.gz"):
                plain = os.path.join(gz_dir, name[:-3])
                if not os.path.exists(plain):
                    with gzip.open(path, "rb") as src, open(plain, "wb") as dst:
                        shutil.copyfileobj(src, dst)
                found.append(plain)
    return sorted(found)


def append_incremental_update(src, out):
    """Appends an update that changes the Info dictionary, as an editor saving
    in place does; only for sources with a classic cross-reference table."""
    with open(src, "rb") as f:
        data = f.read()
    m = list(re.finditer(rb"startxref\s+(\d+)", data))
    if not m or data[int(m[-1].group(1)):int(m[-1].group(1)) + 4] != b"xref":
        return False
    size = re.findall(rb"/Size\s+(\d+)", data)
    root = re.findall(rb"/Root\s+(\d+\s+\d+\s+R)", data)
    if not size or not root:
        return False
    n = int(size[-1])
    body = data if data.endswith(b"\n") else data + b"\n"
    obj_at = len(body)
    body += b"%d 0 obj\n<< /Title (updated in place) >>\nendobj\n" % n
    xref_at = len(body)
    body += b"xref\n%d 1\n%010d 00000 n \n" % (n, obj_at)
    body += (b"trailer\n<< /Size %d /Root %s /Info %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n"
             % (n + 1, root[-1], n, int(m[-1].group(1)), xref_at))
    with open(out, "wb") as f:
        f.write(body)
    return True


def make_variants(pdfs, cache):
    """A few sources rewritten by the tools on the machine."""
    made = os.path.join(cache, "made")
    os.makedirs(made, exist_ok=True)
    small = sorted((p for p in pdfs if os.path.getsize(p) < 2_000_000), key=os.path.getsize)
    bases = small[::max(1, len(small) // 10)][:10]
    recipes = [
        ("linearized", ["qpdf", "--linearize", "{in}", "{out}"]),
        ("objstm", ["qpdf", "--object-streams=generate", "{in}", "{out}"]),
        ("owner-only", ["qpdf", "--encrypt", "", "sweep-owner", "256", "--print=none", "--",
                        "{in}", "{out}"]),
        ("user-password", ["qpdf", "--encrypt", USER_PASSWORD, "sweep-owner", "256",
                           "--", "{in}", "{out}"]),
        ("rc4", ["qpdf", "--allow-weak-crypto", "--encrypt", "", "o", "40", "--", "{in}",
                 "{out}"]),
        ("gs", ["ps2pdf", "{in}", "{out}"]),
        ("cairo", ["pdftocairo", "-pdf", "{in}", "{out}"]),
        ("mupdf", ["mutool", "clean", "-gz", "{in}", "{out}"]),
        ("qdf", ["qpdf", "--qdf", "--object-streams=disable", "{in}", "{out}"]),
    ]
    out = []
    for i, base in enumerate(bases):
        stem = f"{i}-" + os.path.basename(base)[:-4]
        for tag, recipe in recipes:
            target = os.path.join(made, f"{stem}.{tag}.pdf")
            if not os.path.exists(target):
                cmd = [a.replace("{in}", base).replace("{out}", target) for a in recipe]
                r = run(cmd, timeout=TIMEOUT)
                if r.returncode not in (0, 3) or not os.path.exists(target):
                    if os.path.exists(target):
                        os.remove(target)
                    continue
            out.append(target)
        qdf = os.path.join(made, f"{stem}.qdf.pdf")
        damage = [("incremental", append_incremental_update, qdf),
                  ("bad-startxref", point_startxref_astray, base),
                  ("cut-tail", cut_tail, base)]
        for tag, make, source in damage:
            target = os.path.join(made, f"{stem}.{tag}.pdf")
            if os.path.exists(target) or (os.path.exists(source) and make(source, target)):
                out.append(target)
    return out


def point_startxref_astray(src, out):
    """Damage as a careless edit leaves it: startxref points elsewhere."""
    with open(src, "rb") as f:
        data = f.read()
    m = list(re.finditer(rb"startxref\s+(\d+)", data))
    if not m:
        return False
    at = m[-1].start(1)
    with open(out, "wb") as f:
        f.write(data[:at] + b"%d" % (int(m[-1].group(1)) // 2) + data[m[-1].end(1):])
    return True


def cut_tail(src, out):
    """An interrupted download: the cross-reference data and trailer lost."""
    with open(src, "rb") as f:
        data = f.read()
    m = list(re.finditer(rb"startxref\s+(\d+)", data))
    if not m or int(m[-1].group(1)) >= len(data):
        return False
    with open(out, "wb") as f:
        f.write(data[:int(m[-1].group(1))])
    return True


def choose(pdfs, per_producer, limit):
    groups = collections.defaultdict(list)
    infos = {}
    for p in pdfs:
        info = pdfinfo(p)
        infos[p] = info
        groups[producer_family(info)].append(p)
    chosen = []
    for fam in sorted(groups):
        members = sorted(groups[fam], key=os.path.getsize)
        if len(members) > per_producer:  # spread over the sizes
            step = len(members) / per_producer
            members = [members[int(i * step)] for i in range(per_producer)]
        chosen += members
    if limit:
        chosen = chosen[:limit]
    return chosen, infos


# --- checking -----------------------------------------------------------------

EXPECTED_REASONS = re.compile(r"password|encrypt|not a pdf|cannot be read|damaged beyond",
                              re.I)


class Sweep:
    def __init__(self, build, cache):
        self.cli = os.path.join(build, "bin", "inkmark-cli")
        if not os.access(self.cli, os.X_OK):
            raise SystemExit(f"not built: {self.cli}")
        self.work = tempfile.mkdtemp(prefix="inkmark-sweep-")
        # A new profile holds template "Demo 1", as the one bench/pdf_batch.py
        # makes; its text cache is kept warm across the files.
        self.profile = os.path.join(self.work, "profile")
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                        XDG_CACHE_HOME=os.path.join(self.work, "cache"))
        listed = run([self.cli, "--profile", self.profile, "--list-templates"], env=self.env)
        if TEMPLATE not in listed.stdout.splitlines():
            raise SystemExit(f"no template {TEMPLATE!r} in a new profile: {listed.stderr.strip()}")

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def unseen_mark(self, r, out, page, diff, password):
        """A page the watermark does not change visibly: a fault unless the
        watermark is drawn there and the page is smaller than the text, whose
        box the template turns about its corner and so may carry off the
        page (as the previews show it too)."""
        r_xobj = run(["mutool", "show"] + (["-p", password] if password else [])
                     + [out, f"pages/{page}/Resources/XObject"])
        drawn = "/Ikm" in r_xobj.stdout
        size = pdfinfo_page_size(out, page, password)
        if drawn and size and max(size) < SMALL_PAGE:
            r.setdefault("notes", []).append(
                f"page {page} ({size[0]:.0f} x {size[1]:.0f} pt): watermark drawn off the page")
        else:
            r["failed"].append(f"mark: page {page} shows no watermark ({diff} pixels differ"
                               + (", drawn" if drawn else ", not drawn") + ")")

    def refused_without_password(self, r, cmd, src, scratch):
        """A source that needs a password fails cleanly without one."""
        outdir = os.path.join(scratch, "no-password")
        res, _ = timed([a if a != cmd[cmd.index("--output-dir") + 1] else outdir for a in cmd]
                       + ["--", src], self.env)
        try:
            report = json.loads(res.stdout)[0] if res else {}
        except (ValueError, IndexError):
            report = {}
        reason = report.get("reason") or ""
        if report.get("status") == "ok" or res is None or res.returncode != 1:
            r["failed"].append("password: not refused without the password")
        elif not reason or "\n" in reason:
            r["failed"].append(f"password: reason not one line: {reason!r}")
        elif os.path.isdir(outdir) and os.listdir(outdir):
            r["failed"].append("password: output left behind")
        r["without_password"] = reason

    def check(self, src, info):
        r = {"source": src, "producer": producer_family(info or {}),
             "version": header_version(src), "bytes": os.path.getsize(src), "failed": []}
        fail = r["failed"].append
        password = USER_PASSWORD if ".user-password." in src else None
        scratch = tempfile.mkdtemp(dir=self.work)
        try:
            before = sha256(src)
            r["pages"] = page_count(src, password)
            src_status, src_problems = qpdf_check(src, password)
            r["source_check"] = src_status
            copy = os.path.join(scratch, "copy.pdf")
            cmd = ["qpdf"] + (["--password=" + password] if password else []) + [src, copy]
            cp, r["copy_s"] = timed(cmd)
            r["copy_bytes"] = os.path.getsize(copy) if os.path.exists(copy) else None
            outdir = os.path.join(scratch, "out")
            cmd = [self.cli, "--profile", self.profile, "--template", TEMPLATE, "--pages", "all",
                   "--output-dir", outdir, "--suffix", "_wm", "--jobs", "1", "--json"]
            if password:
                self.refused_without_password(r, cmd, src, scratch)
                pw_file = os.path.join(scratch, "password")
                with open(pw_file, "w") as f:
                    f.write(password + "\n")
                cmd += ["--password-file", pw_file]
            res, r["inkmark_s"] = timed(cmd + ["--", src], self.env)
            if sha256(src) != before:
                fail("source: changed by the run")
            if res is None:
                fail(f"exit: no end within {TIMEOUT} s")
                return r
            try:
                report = json.loads(res.stdout)[0]
            except (ValueError, IndexError, KeyError):
                fail(f"exit: status {res.returncode}, no JSON report; stderr: "
                     + " | ".join(res.stderr.strip().splitlines()[-3:]))
                return r
            r["status"], r["reason"] = report.get("status"), report.get("reason")
            outputs = os.listdir(outdir) if os.path.isdir(outdir) else []
            if report.get("status") != "ok":
                if res.returncode != 1:
                    fail(f"exit: status {res.returncode} for a failed file")
                reason = report.get("reason") or ""
                if not reason or "\n" in reason:
                    fail(f"failure: reason not one line: {reason!r}")
                if outputs:
                    fail(f"failure: output left behind: {outputs}")
                expected = bool(EXPECTED_REASONS.search(reason)) and (
                    password is not None or src_status == 2 or cp is None or cp.returncode == 2)
                r["expected_failure"] = expected
                if not expected:
                    fail(f"refused: {reason}")
                return r
            if res.returncode != 0:
                fail(f"exit: status {res.returncode} for a file reported ok")
            out = report.get("output")
            if not out or not os.path.exists(out):
                fail("exit: reported ok but no output")
                return r
            r["out_bytes"] = os.path.getsize(out)
            out_status, out_problems = qpdf_check(out, password)
            r["out_check"] = out_status
            new = sorted(out_problems - src_problems)
            if out_status == 2 and src_status != 2:
                fail("check: errors the source lacks: " + "; ".join(new[:3]))
            elif out_status == 3 and src_status == 0:
                fail("check: warnings the source lacks: " + "; ".join(new[:3]))
            out_pages = page_count(out, password)
            if out_pages != r["pages"]:
                fail(f"pages: {out_pages} in the output, {r['pages']} in the source")
            if r["pages"]:
                pages = pages_to_look_at(r["pages"])
                a = render_pages(src, pages, scratch, "src", password)
                b = render_pages(out, pages, scratch, "out", password)
                for page in pages:
                    if page not in b:
                        fail(f"mark: page {page} of the output does not render")
                    elif page in a:
                        diff = changed_pixels(a[page], b[page])
                        r.setdefault("mark_pixels", {})[page] = diff
                        if diff is None:
                            fail(f"mark: page {page} renders at another size than the source's")
                        elif diff < 10:
                            self.unseen_mark(r, out, page, diff, password)
            if r["copy_s"] and r["inkmark_s"] > max(SLOW_RATIO * r["copy_s"], SLOW_SECONDS):
                fail(f"time: {r['inkmark_s']:.2f} s against the copy's {r['copy_s']:.2f} s")
            base = min(r["bytes"], r["copy_bytes"] or r["bytes"])
            if r["out_bytes"] > LARGE_RATIO * base and r["out_bytes"] - base > LARGE_BYTES:
                fail(f"size: {r['out_bytes']} bytes from a {r['bytes']}-byte source "
                     f"(qpdf's copy {r['copy_bytes']})")
            return r
        except subprocess.TimeoutExpired as e:
            fail(f"exit: a check did not end: {e.cmd[0]}")
            return r
        finally:
            shutil.rmtree(scratch, ignore_errors=True)


def summary(results, out):
    p = lambda s="": print(s, file=out)
    producers = collections.Counter(r["producer"] for r in results)
    versions = collections.Counter(r["version"] for r in results)
    ok = [r for r in results if r.get("status") == "ok"]
    expected = [r for r in results if r.get("expected_failure")]
    failed = [r for r in results if r["failed"]]
    p(f"files: {len(results)}, {sum(r['bytes'] for r in results) / 1e6:.0f} MB, "
      f"{len(producers)} producers")
    p("versions: " + ", ".join(f"{v} {n}" for v, n in sorted(versions.items())))
    p("producers: " + ", ".join(f"{k} {n}" for k, n in producers.most_common()))
    p(f"watermarked: {len(ok)}; failed as expected: {len(expected)}; "
      f"with a failed check: {len(failed)}")
    ratios = sorted(r["inkmark_s"] / r["copy_s"] for r in ok if r.get("copy_s"))
    sizes = sorted(r["out_bytes"] / r["bytes"] for r in ok if r.get("out_bytes"))
    if ratios:
        p(f"time against qpdf's copy: median {ratios[len(ratios) // 2]:.2f}, "
          f"90th percentile {ratios[int(len(ratios) * 0.9)]:.2f}, max {ratios[-1]:.2f}")
    if sizes:
        p(f"output size against the source: median {sizes[len(sizes) // 2]:.2f}, "
          f"90th percentile {sizes[int(len(sizes) * 0.9)]:.2f}, max {sizes[-1]:.2f}")
    for r in sorted((r for r in ok if r.get("copy_s")),
                    key=lambda r: -r["inkmark_s"] / r["copy_s"])[:5]:
        p(f"slow: {r['inkmark_s'] / r['copy_s']:.1f}x the copy ({r['inkmark_s']:.2f} s, "
          f"{r['pages']} pages) {r['source']}")
    for r in sorted((r for r in ok if r.get("out_bytes")),
                    key=lambda r: r["bytes"] - r["out_bytes"])[:5]:
        p(f"grown: +{r['out_bytes'] - r['bytes']} bytes ({r['pages']} pages, source "
          f"{r['bytes']}) {r['source']}")
    for r in results:
        for note in r.get("notes", []):
            p(f"NOTE {r['source']}: {note}")
    for r in expected:
        p(f"EXPECTED {r['source']}: {r.get('reason')}")
    for r in failed:
        for f in r["failed"]:
            p(f"FAIL {r['source']} [{r['producer']}, {r['version']}]: {f}")


def main():
    ap = argparse.ArgumentParser(description="inkmark-cli over real PDFs (see the module text)")
    ap.add_argument("build")
    default_cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or "/tmp", "inkmark-sweep")
    ap.add_argument("--cache", default=default_cache)
    ap.add_argument("--packages", default=",".join(PACKAGES))
    ap.add_argument("--per-producer", type=int, default=60)
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--file", help="check this one PDF and print its details")
    ap.add_argument("--json", metavar="FILE", help="write every result as JSON (- for stdout)")
    ap.add_argument("--no-made", action="store_true", help="leave out the made variants")
    a = ap.parse_args()

    if a.file:
        files, infos = [os.path.abspath(a.file)], {a.file: pdfinfo(a.file)}
        infos = {files[0]: infos[a.file]}
    else:
        tree = download(a.cache, [p for p in a.packages.split(",") if p])
        pdfs = find_pdfs(tree, a.cache)
        if not a.no_made:
            pdfs += make_variants(pdfs, a.cache)
        log(f"{len(pdfs)} PDFs found; reading their producers")
        files, infos = choose(pdfs, a.per_producer, a.limit)
        log(f"{len(files)} chosen")
    sweep = Sweep(a.build, a.cache)
    results = []
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
            futures = {pool.submit(sweep.check, f, infos.get(f)): f for f in files}
            for n, fut in enumerate(concurrent.futures.as_completed(futures), 1):
                r = fut.result()
                results.append(r)
                mark = "FAIL" if r["failed"] else r.get("status", "?")
                log(f"[{n}/{len(files)}] {mark} {r['source']}")
    finally:
        sweep.close()
    results.sort(key=lambda r: r["source"])
    if a.file:
        json.dump(results[0], sys.stdout, indent=2)
        print()
    summary(results, sys.stdout)
    if a.json:
        text = json.dumps(results, indent=1)
        if a.json == "-":
            print(text)
        else:
            with open(a.json, "w") as f:
                f.write(text)
    return 1 if any(r["failed"] for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
