#!/usr/bin/python3
"""End-to-end test of the desktop program, driven as a screen reader would.

Run by run-e2e.sh inside a D-Bus session of its own on a virtual X display.
Starts the real program with a scratch profile and a few PDFs, finds its
controls over the accessibility bus by role and accessible name, runs the
batch, waits for every row's result, checks the outputs and the sources,
closes the window with the window manager's close request and checks that
the program ends well. Then changes the watermark's text and rotation in the
template editor on a fresh profile and finds the change in the output. Then
takes screenshots of the main window in English, German and French.
"""

import argparse
import ctypes
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time

# Generous limits: the test build runs under the address sanitizer.
START_TIMEOUT = 90
RUN_TIMEOUT = 240
EXIT_TIMEOUT = 60

# Row descriptions the file list gives (English profile).
STATUS_DONE = "Done"
STATUS_FAILED = "Failed"
# Answers that decline a question window, in the languages we run.
DECLINE = {"no", "nein", "non", "cancel", "abbrechen", "annuler"}


class TestFailure(Exception):
    pass


def log(text):
    print(f"[e2e {time.monotonic() - T0:6.1f}s] {text}", flush=True)


def check(condition, text):
    if not condition:
        raise TestFailure(text)


def wait_for(what, predicate, timeout, interval=0.1):
    """Polls `predicate` until it returns a true value; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except TestFailure:
            raise
        except Exception as error:  # the tree changes under us while the program works
            last_error = error
        time.sleep(interval)
    raise TestFailure(f"timed out after {timeout}s waiting for {what}"
                      + (f" (last error: {last_error})" if last_error else ""))


# ---- accessibility bus --------------------------------------------------------

def enable_accessibility():
    """Starts the accessibility bus and switches it on, as a desktop session does."""
    from gi.repository import Gio, GLib

    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                              None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 20000, None)
    address = reply.unpack()[0]
    session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled",
                                             GLib.Variant("b", True))),
                      None, Gio.DBusCallFlags.NONE, 20000, None)
    log(f"accessibility bus at {address}")

    a11y = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def registry_answers():
        a11y.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                       "org.freedesktop.DBus.Peer", "Ping", None, None,
                       Gio.DBusCallFlags.NONE, 2000, None)
        return True

    wait_for("the accessibility registry", registry_answers, 30, 0.2)
    a11y.close_sync(None)


def atspi():
    import pyatspi
    return pyatspi


def set_call_timeout(ms):
    from gi.repository import Atspi
    Atspi.set_timeout(ms, -1)


def plain(name):
    return (name or "").replace("&", "").strip()


def children(acc):
    try:
        count = acc.childCount
    except Exception:
        return []
    result = []
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            result.append(child)
    return result


def walk(acc, depth=0, limit=12):
    yield acc
    if depth < limit:
        for child in children(acc):
            yield from walk(child, depth + 1, limit)


def find_all(root, role, name=None):
    return [acc for acc in walk(root)
            if acc.getRole() == role and (name is None or plain(acc.name) == name)]


def find_one(root, role, name, what):
    found = find_all(root, role, name)
    check(found, f"no {what} (role {role}, name {name!r}) in the window")
    return found[0]


def application_of(pid):
    pyatspi = atspi()
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def top_windows(app):
    pyatspi = atspi()
    return [w for w in children(app)
            if w.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT,
                               pyatspi.ROLE_WINDOW)]


def dump_tree(acc, depth=0, limit=8):
    """Prints what a screen reader sees, to tell why a control was not found."""
    try:
        line = f"{'  ' * depth}{acc.getRoleName()} {plain(acc.name)!r}"
        if acc.description:
            line += f" ({acc.description!r})"
        print(line)
    except Exception as error:
        print(f"{'  ' * depth}? {error}")
        return
    if depth < limit:
        for child in children(acc)[:40]:
            dump_tree(child, depth + 1, limit)


def press(acc, wait_for_return=True):
    """Invokes the "Press" action. An action that opens a modal window
    returns only when it closes, so without waiting the call times out early."""
    action = acc.queryAction()
    index = next((i for i in range(action.nActions) if action.getName(i) == "Press"), 0)
    if wait_for_return:
        action.doAction(index)
        return
    set_call_timeout(1000)
    try:
        action.doAction(index)
    except Exception:
        pass  # the modal window is open; its effect is polled for
    finally:
        set_call_timeout(25000)


def is_enabled(acc):
    pyatspi = atspi()
    return acc.getState().contains(pyatspi.STATE_ENABLED)


def spoken(acc):
    """What a screen reader can say of a control: name, description, text."""
    parts = [plain(acc.name), (acc.description or "").strip()]
    try:
        parts.append(acc.queryText().getText(0, -1))
    except Exception:
        pass
    return " | ".join(part for part in parts if part)


# ---- X11: close request and screenshots ----------------------------------------

class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_close_request(window_id):
    """Sends WM_DELETE_WINDOW as a window manager does (there is none here)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    check(display, "cannot open the X display")
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window_id
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        check(x11.XSendEvent(display, window_id, 0, 0, ctypes.byref(event)),
              "XSendEvent failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def x_windows_of(pid, name=None):
    """The program's visible X windows, those titled `name` when given. Qt
    adds " — <application name>" to a title that does not end in it."""
    import re
    command = ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid)]
    if name is not None:
        command += ["--name", f"^{re.escape(name)}( — .*)?$"]
    result = subprocess.run(command, capture_output=True, text=True, timeout=10)
    return [int(line) for line in result.stdout.split()]


def screenshot(window_id, path):
    """The root window cut to the program's window (there is no frame here)."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window_id)],
                              capture_output=True, text=True, timeout=10, check=True).stdout
    values = dict(line.split("=", 1) for line in geometry.split())
    crop = f"{values['WIDTH']}x{values['HEIGHT']}+{values['X']}+{values['Y']}"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", path],
                   timeout=30, check=True)
    log(f"screenshot {path}")


# ---- files ----------------------------------------------------------------------

def write_pdf(path, pages):
    """A small valid PDF with `pages` pages of text."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    kids = " ".join(f"{3 + 2 * i} 0 R" for i in range(pages))
    objects.append(f"<< /Type /Pages /Kids [{kids}] /Count {pages} >>".encode())
    font = 3 + 2 * pages
    for i in range(pages):
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                       f"/Contents {4 + 2 * i} 0 R "
                       f"/Resources << /Font << /F1 {font} 0 R >> >> >>".encode())
        content = f"BT /F1 24 Tf 72 760 Td (Page {i + 1} of {os.path.basename(path)}) Tj ET"
        content = content.encode("latin-1", "replace")
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def output_of(source):
    stem, _ = os.path.splitext(source)
    return stem + "_new.pdf"


# ---- the program ----------------------------------------------------------------

class Program:
    """The real program with a scratch profile, killed with its process group at the end."""

    def __init__(self, program, work, lang, files, name=None):
        name = name or lang
        self.profile = os.path.join(work, f"profile-{name}")
        os.makedirs(self.profile, exist_ok=True)
        with open(os.path.join(self.profile, "config.ini"), "w", encoding="utf-8") as f:
            f.write(f"[General]\nlang={lang}\n")
        # A stand-in for xdg-open records what the program asks the desktop to show.
        self.fake_bin = os.path.join(work, "fake-bin")
        self.opened_log = os.path.join(work, f"opened-{name}.txt")
        os.makedirs(self.fake_bin, exist_ok=True)
        opener = os.path.join(self.fake_bin, "xdg-open")
        with open(opener, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.opened_log}"\n')
        os.chmod(opener, 0o755)

        env = dict(os.environ)
        env.update({
            "INKMARK_PROFILE": self.profile,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "PATH": self.fake_bin + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
        })
        self.output = open(os.path.join(work, f"program-{name}.log"), "wb")
        self.process = subprocess.Popen([program] + files, env=env, cwd=work,
                                        stdout=self.output, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.app = None
        self.frame = None

    def wait_for_window(self):
        pyatspi = atspi()

        def main_frame():
            check(self.process.poll() is None,
                  f"the program ended at start with code {self.process.returncode}")
            self.app = self.app or application_of(self.process.pid)
            if self.app is None:
                return None
            frames = [w for w in top_windows(self.app) if w.getRole() == pyatspi.ROLE_FRAME]
            return frames[0] if frames else None

        self.frame = wait_for("the main window on the accessibility bus", main_frame,
                              START_TIMEOUT, 0.3)
        log(f"main window {self.frame.name!r}")
        return self.frame

    def x_window(self):
        windows = wait_for("the main window on the X display",
                           lambda: x_windows_of(self.process.pid, plain(self.frame.name)),
                           20, 0.2)
        return windows[0]

    def close_and_wait(self):
        send_close_request(self.x_window())
        try:
            return self.process.wait(EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"the program did not end within {EXIT_TIMEOUT}s of the close request")

    def kill(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(10)
        else:
            # Children it left behind (external tools) go too.
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.output.close()

    def print_output(self):
        if self.app is not None and self.process.poll() is None:
            print("---- accessible tree ----")
            dump_tree(self.app)
        self.output.flush()
        with open(self.output.name, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        if text.strip():
            print("---- program output ----\n" + text[-6000:] + "\n------------------------")


def close_start_offer(program):
    """A fresh profile offers the quick start a second after the window shows;
    a user closes it with the title bar's close button."""
    pyatspi = atspi()

    def offer():
        return [w for w in top_windows(program.app)
                if w != program.frame and w.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME)]

    try:
        windows = wait_for("the quick-start offer", offer, 10, 0.25)
    except TestFailure:
        log("no window offered at start")
        return
    for window in windows:
        title = plain(window.name)
        log(f"closing {window.getRoleName()} {title!r} shown at start")
        xids = wait_for(f"{title!r} on the X display",
                        lambda: x_windows_of(program.process.pid, title), 10, 0.2)
        for xid in xids:
            send_close_request(xid)
    wait_for("the windows shown at start to close", lambda: not offer(), 15, 0.2)


def answer_questions(program, main_frame):
    """Declines any question window the run opens (e.g. "set the watermark now?")."""
    pyatspi = atspi()
    for window in top_windows(program.app):
        if window == main_frame or window.getRole() not in (pyatspi.ROLE_DIALOG,
                                                             pyatspi.ROLE_ALERT):
            continue
        buttons = find_all(window, pyatspi.ROLE_PUSH_BUTTON)
        names = [plain(b.name) for b in buttons]
        log(f"question {window.name!r}, buttons {names}")
        decline = [b for b in buttons if plain(b.name).lower() in DECLINE]
        check(decline, f"no button to decline the question {window.name!r} ({names})")
        press(decline[0], wait_for_return=False)


def add_file_through_dialog(program, frame, file_list, path):
    """Adds a file as a user does: Add Files, type the name, Open."""
    pyatspi = atspi()
    before = len(children(file_list))
    press(find_one(frame, pyatspi.ROLE_PUSH_BUTTON, "Add Files", "Add Files button"),
          wait_for_return=False)

    def file_dialog():
        dialogs = [w for w in top_windows(program.app)
                   if w != frame and w.getRole() == pyatspi.ROLE_DIALOG]
        return dialogs[0] if dialogs else None

    dialog = wait_for("the file dialog", file_dialog, 20, 0.2)
    log(f"file dialog {dialog.name!r}")
    entries = [e for e in find_all(dialog, pyatspi.ROLE_TEXT)
               if e.getState().contains(pyatspi.STATE_EDITABLE)]
    check(entries, "no file name entry in the file dialog")
    entry = next((e for e in entries if plain(e.name).lower().startswith("file name")), entries[-1])
    entry.queryEditableText().setTextContents(path)
    open_button = find_one(dialog, pyatspi.ROLE_PUSH_BUTTON, "Open", "Open button")
    wait_for("Open to be enabled", lambda: is_enabled(open_button), 10)
    press(open_button)
    wait_for("the file dialog to close", lambda: file_dialog() is None, 20, 0.2)
    wait_for("the added file in the list", lambda: len(children(file_list)) == before + 1, 20)


def menu_items(menu):
    pyatspi = atspi()
    return [plain(item.name) for item in children(menu)
            if item.getRole() in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU)]


def check_main_menu(program, expected):
    """Opens the main menu from the keyboard (F10), as a user would, and
    closes it with Escape. Its items come from a menu file of the program's
    data. Pop-up menus are not in the application's tree; they are caught
    by the event they send when they show."""
    pyatspi = atspi()
    from gi.repository import GLib
    shown = []

    def on_showing(event):
        if event.detail1 and event.source.getRole() in (pyatspi.ROLE_MENU,
                                                         pyatspi.ROLE_POPUP_MENU):
            shown.append(event.source)

    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
    try:
        xid = program.x_window()
        subprocess.run(["xdotool", "windowfocus", "--sync", str(xid)], timeout=10, check=True)
        subprocess.run(["xdotool", "key", "F10"], timeout=10, check=True)

        def menu_shown():
            while GLib.MainContext.default().iteration(False):
                pass
            return next((menu for menu in shown if menu_items(menu)), None)

        menu = wait_for("the main menu", menu_shown, 15, 0.1)
        items = menu_items(menu)
        log(f"main menu: {items}")
        for name in expected:
            check(name in items, f"the main menu has no {name!r}: {items}")
        subprocess.run(["xdotool", "key", "Escape"], timeout=10, check=True)
        wait_for("the main menu to close",
                 lambda: not menu.getState().contains(pyatspi.STATE_SHOWING), 15, 0.2)
    finally:
        pyatspi.Registry.deregisterEventListener(on_showing, "object:state-changed:showing")


def row_states(file_list):
    return [(plain(row.name), (row.description or "").strip()) for row in children(file_list)]


def run_batch(args):
    pyatspi = atspi()
    sources_dir = os.path.join(args.work, "sources")
    os.makedirs(sources_dir)
    good = []
    for name, pages in (("report.pdf", 1), ("Quarterly figures.pdf", 3), ("brochure ä.pdf", 2),
                        ("letter.pdf", 1)):
        path = os.path.join(sources_dir, name)
        write_pdf(path, pages)
        good.append(path)
    for extra in args.pdfs:
        path = os.path.join(sources_dir, os.path.basename(extra))
        shutil.copyfile(extra, path)
        good.append(path)
    added = os.path.join(sources_dir, "added by dialog.pdf")
    write_pdf(added, 2)
    broken = os.path.join(sources_dir, "broken.pdf")
    with open(broken, "wb") as f:
        f.write(b"%PDF-1.4\nthis is not a PDF body\n")
    sources = good[:2] + [broken] + good[2:]
    hashes = {path: sha256(path) for path in sources + [added]}

    program = Program(args.program, args.work, "en", sources)
    try:
        frame = program.wait_for_window()
        close_start_offer(program)
        file_list = find_one(frame, pyatspi.ROLE_LIST, "Files", "file list")
        rows = wait_for("every file listed", lambda: len(children(file_list)) == len(sources)
                        and row_states(file_list), 30)
        log(f"rows: {rows}")
        check([name for name, _ in rows] == sources,
              f"the list shows {[name for name, _ in rows]}, expected {sources}")

        add_file_through_dialog(program, frame, file_list, added)
        good.append(added)
        sources.append(added)
        check([name for name, _ in row_states(file_list)] == sources,
              f"the list shows {row_states(file_list)} after adding {added}")

        check_main_menu(program, ["Quick Start", "Language", "About Inkmark"])

        start = find_one(frame, pyatspi.ROLE_PUSH_BUTTON, "Start", "Start button")
        check(is_enabled(start), "Start is disabled with files listed")
        stop = find_one(frame, pyatspi.ROLE_PUSH_BUTTON, "Stop", "Stop button")
        check(not is_enabled(stop), "Stop is enabled before a run")
        started = time.monotonic()
        press(start, wait_for_return=False)

        expected = {path: STATUS_DONE for path in good}
        expected[broken] = STATUS_FAILED

        def finished():
            answer_questions(program, frame)
            states = row_states(file_list)
            done = all(status.split(":")[0] == expected.get(name) for name, status in states)
            return done and is_enabled(start) and not is_enabled(stop) and states

        states = wait_for("every row to show its result", finished, RUN_TIMEOUT, 0.25)
        log(f"run finished in {time.monotonic() - started:.1f}s: {states}")
        total = f"{len(sources)} of {len(sources)}"
        said = [spoken(acc) for acc in find_all(frame, pyatspi.ROLE_STATUS_BAR)
                + find_all(frame, pyatspi.ROLE_LABEL)]
        check(any(total in text for text in said),
              f"no control tells a screen reader {total!r} files were processed: {said}")

        for path in good:
            out = output_of(path)
            check(os.path.isfile(out), f"no output {out}")
            result = subprocess.run(["qpdf", "--check", out], capture_output=True, text=True,
                                    timeout=60)
            check(result.returncode == 0, f"qpdf --check {out}: {result.stdout}{result.stderr}")
        check(not os.path.exists(output_of(broken)), "an output was written for the broken file")
        for path, digest in hashes.items():
            check(sha256(path) == digest, f"the source {path} was changed")
        expected_files = sorted(os.path.basename(p) for p in sources + [output_of(p) for p in good])
        check(sorted(os.listdir(sources_dir)) == expected_files,
              f"stray files beside the sources: {sorted(os.listdir(sources_dir))}")
        # The last output is shown in the file manager (here: through xdg-open).
        wait_for("the output folder shown", lambda: os.path.isfile(program.opened_log), 20)
        with open(program.opened_log) as f:
            opened = f.read()
        check(sources_dir in opened, f"opened {opened!r}, expected the folder {sources_dir}")

        screenshot(program.x_window(), os.path.join(args.screenshots, "e2e-main-en.png"))

        code = program.close_and_wait()
        check(code == 0, f"the program ended with code {code}")
        check(os.path.isfile(os.path.join(program.profile, "config.ini")), "no config.ini written")
        log_file = os.path.join(program.profile, "log.txt")
        check(os.path.isfile(log_file), "no log.txt written")
        with open(log_file, encoding="utf-8", errors="replace") as f:
            check("exit inst" in f.read(), "the log does not end with \"exit inst\"")
        log("batch run checked")
    except Exception:
        program.print_output()
        raise
    finally:
        program.kill()
    return sources


# ---- the template editor ----------------------------------------------------------

EDITED_TEXT = "Checked by E2E"
EDITED_ROTATION = -45


def template_layers(profile):
    """(layer, text, rotation) of every layer of every template in the profile."""
    import xml.etree.ElementTree as ET
    folder = os.path.join(profile, "templates")
    catalogue = ET.parse(os.path.join(folder, "qthumb.xml")).getroot()
    layers = []
    for template in catalogue.iter("template"):
        listing = ET.parse(os.path.join(folder, f"{template.text}.xml")).getroot()
        for layer in listing.iter("layer"):
            conf = ET.parse(os.path.join(folder, f"{layer.text}.xml")).getroot()
            layers.append((layer.text, conf.findtext("Text/textContent") or "",
                           int(conf.findtext("Text/Rotation"))))
    return layers


def focus_x_window(xid):
    """There is no window manager: keys go to the window given the X focus."""
    subprocess.run(["xdotool", "windowfocus", "--sync", str(xid)], timeout=10, check=True)


def text_of(acc):
    return acc.queryText().getText(0, -1)


def type_into(entry, xid, text):
    """Types `text` over an entry's contents, as a user does: focus, select
    all, type."""
    pyatspi = atspi()
    focus_x_window(xid)
    entry.queryComponent().grabFocus()
    wait_for(f"the focus in {plain(entry.name)!r}",
             lambda: entry.getState().contains(pyatspi.STATE_FOCUSED), 10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], timeout=10, check=True)
    subprocess.run(["xdotool", "type", "--delay", "30", "--", text], timeout=30, check=True)
    seen = []

    def typed():
        seen.append(text_of(entry))
        return seen[-1] == text

    try:
        wait_for(f"{text!r} in {plain(entry.name)!r}", typed, 15)
    except TestFailure as failure:
        raise TestFailure(f"{failure}; it shows {seen[-1:]}") from None


def rotation_matrices(pdf, work):
    """The rotation parts (a b c d) of every `cm` in the PDF's uncompressed streams."""
    import re
    expanded = os.path.join(work, "qdf-" + os.path.basename(pdf))
    result = subprocess.run(["qpdf", "--qdf", "--object-streams=disable", pdf, expanded],
                            capture_output=True, text=True, timeout=60)
    check(result.returncode in (0, 3), f"qpdf --qdf {pdf}: {result.stderr}")
    with open(expanded, "rb") as f:
        data = f.read().decode("latin-1")
    number = r"(-?(?:\d+(?:\.\d*)?|\.\d+))"
    pattern = re.compile(r"\s".join([number] * 6) + r"\s+cm\b")
    return [tuple(float(v) for v in m.groups()[:4]) for m in pattern.finditer(data)]


def has_rotation(matrices, degrees):
    """True when a `cm` turns by `degrees` the way the watermark is turned
    (counter-clockwise on the page), alone or joined with the flip from the
    top-down drawing space into the page's."""
    import math
    c = math.cos(math.radians(degrees))
    s = math.sin(math.radians(degrees))
    turns = ((c, -s, s, c), (c, s, s, -c))
    return any(all(abs(a - b) < 1e-3 for a, b in zip(m, turn)) for m in matrices for turn in turns)


def rendering(pdf, work):
    """The first page rasterised small, in grey."""
    stem = os.path.join(work, "png-" + os.path.splitext(os.path.basename(pdf))[0])
    subprocess.run(["pdftoppm", "-r", "36", "-gray", "-singlefile", "-f", "1", "-l", "1",
                    pdf, stem], timeout=60, check=True, capture_output=True)
    with open(stem + ".pgm", "rb") as f:
        return f.read()


def stable_screenshot(xid, path):
    """Waits until the window stops changing (the preview is redrawn after
    a change) and saves it."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(xid)],
                              capture_output=True, text=True, timeout=10, check=True).stdout
    values = dict(line.split("=", 1) for line in geometry.split())
    crop = f"{values['WIDTH']}x{values['HEIGHT']}+{values['X']}+{values['Y']}"
    previous = [None]

    def unchanged():
        pixels = subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", "rgb:-"],
                                capture_output=True, timeout=30, check=True).stdout
        same = pixels == previous[0]
        previous[0] = pixels
        return same

    wait_for("the editor to finish drawing", unchanged, 20, 0.3)
    screenshot(xid, path)


def edit_template_and_run(args, reference_source):
    """A fresh profile asks to set the watermark when Start is pressed. The
    user agrees, changes the text and the rotation in the editor, closes it,
    and the batch runs with the changed watermark."""
    pyatspi = atspi()
    sources_dir = os.path.join(args.work, "edited")
    os.makedirs(sources_dir)
    # The same page as the reference (the page text names only the file).
    source = os.path.join(sources_dir, os.path.basename(reference_source))
    write_pdf(source, 1)
    digest = sha256(source)
    reference = output_of(reference_source)

    program = Program(args.program, args.work, "en", [source], name="editor")
    try:
        frame = program.wait_for_window()
        close_start_offer(program)
        file_list = find_one(frame, pyatspi.ROLE_LIST, "Files", "file list")
        wait_for("the file listed", lambda: len(children(file_list)) == 1, 30)
        before = template_layers(program.profile)
        log(f"layers before editing: {before}")
        check(len(before) == 1 and before[0][1] != EDITED_TEXT
              and before[0][2] != EDITED_ROTATION,
              f"unexpected template of a fresh profile: {before}")
        layer, _, old_rotation = before[0]

        start = find_one(frame, pyatspi.ROLE_PUSH_BUTTON, "Start", "Start button")
        press(start, wait_for_return=False)

        def window_named(title):
            return next((w for w in top_windows(program.app)
                         if w != frame and plain(w.name) == title), None)

        question = wait_for("the \"Set Watermark\" question",
                            lambda: window_named("Set Watermark"), 20, 0.2)
        press(find_one(question, pyatspi.ROLE_PUSH_BUTTON, "OK", "OK button"),
              wait_for_return=False)

        editor = wait_for("the template editor", lambda: window_named("Edit Template"),
                          START_TIMEOUT, 0.2)
        log(f"editor {editor.getRoleName()} {editor.name!r}")
        xid = wait_for("the editor on the X display",
                       lambda: x_windows_of(program.process.pid, "Edit Template"), 20, 0.2)[0]
        text_entry = find_one(editor, pyatspi.ROLE_TEXT, "Watermark text", "watermark text entry")
        rotation_entry = find_one(editor, pyatspi.ROLE_TEXT, "Text rotation in degrees",
                                  "rotation entry")
        rotation_slider = find_one(editor, pyatspi.ROLE_SLIDER, "Text rotation in degrees",
                                   "rotation slider")
        check(text_of(rotation_entry) == str(old_rotation),
              f"the rotation entry shows {text_of(rotation_entry)!r}, the layer {old_rotation}")

        type_into(text_entry, xid, EDITED_TEXT)
        type_into(rotation_entry, xid, str(EDITED_ROTATION))
        wait_for("the slider to follow the entry",
                 lambda: rotation_slider.queryValue().currentValue == EDITED_ROTATION, 10)
        # Every change is stored at once, before the editor closes.
        wait_for("the changes in the layer file",
                 lambda: template_layers(program.profile) == [(layer, EDITED_TEXT,
                                                               EDITED_ROTATION)], 20, 0.2)
        stable_screenshot(xid, os.path.join(args.screenshots, "e2e-editor-en.png"))

        press(find_one(editor, pyatspi.ROLE_PUSH_BUTTON, "Close", "Close button"),
              wait_for_return=False)
        wait_for("the editor to close", lambda: window_named("Edit Template") is None, 30, 0.2)

        # Closing the editor goes on with the run Start asked for.
        def finished():
            states = row_states(file_list)
            return (states and all(status.split(":")[0] == STATUS_DONE for _, status in states)
                    and is_enabled(start) and states)

        states = wait_for("the run after editing", finished, RUN_TIMEOUT, 0.25)
        log(f"run after editing: {states}")
        out = output_of(source)
        result = subprocess.run(["qpdf", "--check", out], capture_output=True, text=True,
                                timeout=60)
        check(result.returncode == 0, f"qpdf --check {out}: {result.stdout}{result.stderr}")
        check(sha256(source) == digest, f"the source {source} was changed")
        check(template_layers(program.profile) == [(layer, EDITED_TEXT, EDITED_ROTATION)],
              f"the layer file changed after closing: {template_layers(program.profile)}")

        # The watermark is drawn as outlines: its turn shows in the drawing's
        # matrix, its text in the rendering.
        scratch = os.path.join(args.work, "compare")
        os.makedirs(scratch, exist_ok=True)
        old = rotation_matrices(reference, scratch)
        new = rotation_matrices(out, scratch)
        check(has_rotation(old, old_rotation),
              f"the reference {reference} has no turn by {old_rotation} degrees: {old}")
        check(has_rotation(new, EDITED_ROTATION) and not has_rotation(new, old_rotation),
              f"the output is not turned by {EDITED_ROTATION} degrees instead of "
              f"{old_rotation}: {new}")
        drawn = rendering(out, scratch)
        check(drawn != rendering(reference, scratch),
              "the output looks the same as with the unchanged template")
        check(drawn != rendering(source, scratch), "the output shows no watermark")

        code = program.close_and_wait()
        check(code == 0, f"the program ended with code {code} after editing")
        check(template_layers(program.profile) == [(layer, EDITED_TEXT, EDITED_ROTATION)],
              "the layer file changed when the program ended")
        log("template editor checked")
    except Exception:
        program.print_output()
        raise
    finally:
        program.kill()


def screenshot_in(args, lang, sources):
    pyatspi = atspi()
    program = Program(args.program, args.work, lang, sources)
    try:
        frame = program.wait_for_window()
        close_start_offer(program)
        lists = find_all(frame, pyatspi.ROLE_LIST)
        names = [plain(l.name) for l in lists]
        check(lists and "Files" not in names, f"the file list is not translated into {lang}: {names}")
        wait_for("every file listed", lambda: any(len(children(l)) == len(sources) for l in lists), 30)
        screenshot(program.x_window(), os.path.join(args.screenshots, f"e2e-main-{lang}.png"))
        code = program.close_and_wait()
        check(code == 0, f"the program ended with code {code} ({lang})")
    except Exception:
        program.print_output()
        raise
    finally:
        program.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("pdfs", nargs="*", help="more PDFs to watermark")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    # On the outer time limit, still end the program (the finally blocks do).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        enable_accessibility()
        sources = run_batch(args)
        edit_template_and_run(args, sources[0])
        for lang in ("de", "fr"):
            screenshot_in(args, lang, sources)
    except TestFailure as failure:
        log(f"FAIL: {failure}")
        return 1
    log("PASS")
    return 0


T0 = time.monotonic()
if __name__ == "__main__":
    sys.exit(main())
