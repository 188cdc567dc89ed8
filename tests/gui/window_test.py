#!/usr/bin/env python3
"""The real window under Xvfb (the Linux build, or the Windows build under wine64): size, title, minimum size,
the road querying -> ready -> installing -> finished against the version service, the same road by keyboard
alone, a failed installation, a failed version query, closing in the middle of an installation, and content
scale 1.5. Screenshots of every screen are kept in the artefacts folder. The window reports each drawn frame and
its phase through VEXTO_INSTALLER_FRAME_LOG, which is how this test follows it; pixels are read only where what
is checked is a colour (text tones, the focus mark)."""

import argparse
import ctypes
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import zipfile

SCALE_DPI = 144
TITLE = "Vexto 安装程序"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, predicate, timeout=30.0, interval=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise Failure("timed out waiting for " + what)


# ---- Pixels of a screenshot. ----

class Image:
    def __init__(self, path):
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
        fields, at = [], 0
        while len(fields) < 4:  # P6, width, height, maximum, then one blank before the pixels
            while data[at:at + 1].isspace():
                at += 1
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(data[start:at])
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[at + 1:]

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]

    def count(self, colour, y0, y1, tolerance=6):
        return sum(1 for y in range(y0, y1) for x in range(self.width)
                   if all(abs(a - b) <= tolerance for a, b in zip(self.pixel(x, y), colour)))


def colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


class Palette:
    """The colours the window says it draws with (its frame log's "palette" line)."""

    def __init__(self, fields):
        self.scheme = fields[1]
        (self.background, self.footer, self.primary, self.hovered, self.focus,
         self.divider) = (colour(f) for f in fields[2:8])


def near(pixel, colour, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def ink(pixel, background):
    """How far a pixel stands from the background: text drawn in a stronger tone has more."""
    return max(abs(a - b) for a, b in zip(pixel, background))


INK = 60  # a pixel of text, not of the background's anti-aliased edge


def text_bands(image, background, y0, y1, x0=0, x1=None):
    """Runs of rows holding text, top to bottom, as (first, end) row pairs."""
    x1 = image.width if x1 is None else x1
    bands, start = [], None
    for y in range(y0, y1 + 1):
        text = y < y1 and any(ink(image.pixel(x, y), background) >= INK for x in range(x0, x1))
        if text and start is None:
            start = y
        elif not text and start is not None:
            bands.append((start, y))
            start = None
    return bands


def strongest(image, background, band, x0, x1):
    return max(ink(image.pixel(x, y), background) for y in range(*band) for x in range(x0, x1))


def check_palette(path, palette, scale=1.0, primary=True):
    """A screen drawn in the palette it reports: its background at the top, the footer band at the bottom,
    the primary button in the accent."""
    image = Image(path)
    check(near(image.pixel(image.width // 2, 2), palette.background),
          "background %s, not %s, in %s" % (image.pixel(image.width // 2, 2), palette.background, path))
    check(near(image.pixel(image.width // 2, image.height - 3), palette.footer), "footer band not %s in %s" % (
        palette.footer, path))
    if primary:
        # Under the pointer the button is drawn in its hovered shade.
        rows = (image.height - int(80 * scale), image.height)
        count = max(image.count(palette.primary, *rows, tolerance=3), image.count(palette.hovered, *rows, tolerance=3))
        check(count > 1500 * scale * scale, "%d pixels of the primary button's %s in %s" % (
            count, palette.primary, path))
    if palette.scheme == "light":
        check(min(palette.background) >= 230, "light palette with background %s" % (palette.background,))
    return image


def check_tones(path, palette, scale=1.0):
    """On the selection screen: the strong label under the header stands out more than the version in the
    header's row, and the weak notes beside it less."""
    image = check_palette(path, palette, scale)
    rule = next((y for y in range(2, image.height)  # below the window's own border
                 if sum(1 for x in range(image.width) if near(image.pixel(x, y), palette.divider, 4))
                 > image.width * 0.8), None)
    check(rule is not None, "no header rule in " + path)
    logo_end = int(72 * scale)  # the version row starts right of the icon
    above = text_bands(image, palette.background, 0, rule, logo_end)[-1]
    below = text_bands(image, palette.background, rule + 1, image.height)[0]
    # The version and the notes are split by the widest gap between text columns (the row's separator).
    columns = [x for x in range(logo_end, image.width)
               if any(ink(image.pixel(x, y), palette.background) >= INK for y in range(*above))]
    gap = max(range(1, len(columns)), key=lambda i: columns[i] - columns[i - 1])
    strong = strongest(image, palette.background, below, 0, image.width)
    normal = strongest(image, palette.background, above, columns[0], columns[gap - 1] + 1)
    weak = strongest(image, palette.background, above, columns[gap], columns[-1] + 1)
    check(strong - normal >= 15 and normal - weak >= 30,
          "text tones strong/body/weak stand %d/%d/%d from the background in %s" % (strong, normal, weak, path))


def accent_box(image, palette, scale):
    """The primary button's rectangle in the footer: where its accent fill is."""
    top = image.height - int(80 * scale)
    xs, ys = [], []
    for y in range(top, image.height):
        for x in range(image.width):
            if near(image.pixel(x, y), palette.primary, 3) or near(image.pixel(x, y), palette.hovered, 3):
                xs.append(x)
                ys.append(y)
    check(xs, "no primary button in the footer")
    return min(xs), min(ys), max(xs), max(ys)


# ---- X11: closing a window the way a window manager does (WM_DELETE_WINDOW), without one running. ----

class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def close_window(display, window):
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    check(dpy, "cannot open display " + display)
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


# ---- Fixtures: a package, the version service, a Wine prefix with two SketchUp versions. ----

def make_package(folder, version, notes, bulk_bytes, sha256=None):
    os.makedirs(folder, exist_ok=True)
    name = "vexto-%s.rbz" % version
    with zipfile.ZipFile(os.path.join(folder, name), "w", zipfile.ZIP_STORED) as rbz:
        rbz.writestr("Vexto.rb", "module Vexto\n  VERSION = '%s'\nend\n" % version)
        rbz.writestr("Vexto/main.rb", "# 主程序\n")
        rbz.writestr("Vexto/release_manifest.json", json.dumps({"plugin_version": version}))
        rbz.writestr("Vexto/assets/bulk.bin", os.urandom(bulk_bytes))
    release = {"version": version, "file": name, "notes": notes}
    if sha256:
        release["sha256"] = sha256
    with open(os.path.join(folder, "release.json"), "w", encoding="utf-8") as f:
        json.dump(release, f, ensure_ascii=False)


class Service:
    def __init__(self, binary, packages, log, extra=()):
        self.log = open(log, "w")
        self.process = subprocess.Popen([binary, "--packages", packages, *extra], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.base = wait_for("the version service", lambda: self._base(log), timeout=15)

    @staticmethod
    def _base(log):
        with open(log, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("listening on "):
                    return line[len("listening on "):].strip()
        return None

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()


class LoopbackServer:
    """Accepts connections on a loopback port and hands each to handle()."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(8)
        self.base = "http://127.0.0.1:%d" % self.socket.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.handle(connection)

    def stop(self):
        self.socket.close()


class StallingDownload(LoopbackServer):
    """Serves the package's first megabyte and then holds the connection open until stopped: an installation
    stays in its download, with part of the package on disk. The version service points its download URLs
    here (--public-base)."""

    def __init__(self, package):
        with open(package, "rb") as f:
            self.body = f.read()
        self.stopped = threading.Event()
        self.connections = []
        super().__init__()

    def handle(self, connection):
        self.connections.append(connection)
        threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        request = b""
        while b"\r\n\r\n" not in request:
            piece = connection.recv(4096)
            if not piece:
                return
            request += piece
        head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n"
        try:
            connection.sendall((head % len(self.body)).encode())
            connection.sendall(self.body[:1 << 20])
        except OSError:
            return
        self.stopped.wait()

    def stop(self):
        self.stopped.set()
        super().stop()
        for connection in self.connections:
            connection.close()


class SlowService(LoopbackServer):
    """Accepts connections and closes them after a while: the query stays under way long enough to be seen,
    then fails."""

    def __init__(self, hold_seconds):
        self.hold = hold_seconds
        super().__init__()

    def handle(self, connection):
        threading.Timer(self.hold, connection.close).start()


def reg_escape(text):
    out = ""
    for ch in text:
        if ord(ch) < 0x80:
            out += "\\\\" if ch == "\\" else ch
        else:
            out += "\\x%04x" % ord(ch)
    return out


class Machine:
    """Where the installer looks for SketchUp: a hand-made Wine prefix (Linux build) or a real one (wine64).
    Its roaming folder lies under a Chinese folder name, so paths with Chinese characters are shown."""

    ROAMING = "C:\\users\\Public\\测试用户的一个很长的中文文件夹名称用来看换行\\AppData\\Roaming"

    def __init__(self, root, wine, display):
        self.root = root
        self.wine = wine
        self.env = {}
        if os.path.exists(root):
            shutil.rmtree(root)
        os.makedirs(root)
        if wine:
            # Every Wine program here sees the test's display: the prefix's desktop process, started by whichever
            # program needs it first (`wine reg` does), keeps the display it was started with, and one started
            # without any serves no window to the programs that come while it lasts.
            self.env = {"WINEPREFIX": root, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
                        "DISPLAY": display}
            subprocess.run([wine, "wineboot", "--init"], env=self.full_env(), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wineserver = os.path.join(os.path.dirname(wine), "wineserver")
            # wineboot's server lingers a few seconds and then exits; a persistent one started meanwhile gives
            # way to it, and a program started as it goes down fails. Let it end first.
            subprocess.run([wineserver, "-w"], env=self.full_env(), check=False)
            # Its dump of what is left at the end is of no use here.
            self.server = subprocess.Popen([wineserver, "-p"], env=self.full_env(), stderr=subprocess.DEVNULL)
            self.reg_add("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                         "AppData", "REG_EXPAND_SZ", self.ROAMING)
            fonts = os.path.join(root, "drive_c", "windows", "Fonts")
            os.makedirs(fonts, exist_ok=True)
            # The first of the Windows candidates; a Chinese font from the build machine stands in for it.
            shutil.copy("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", os.path.join(fonts, "msyh.ttc"))
        else:
            self.env = {"WINEPREFIX": root}
            os.makedirs(os.path.join(root, "drive_c"))
            os.makedirs(os.path.join(root, "dosdevices"))
            os.symlink("../drive_c", os.path.join(root, "dosdevices", "c:"))
            with open(os.path.join(root, "system.reg"), "w") as f:
                f.write("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n")
            with open(os.path.join(root, "user.reg"), "w") as f:
                f.write("WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
                        "#arch=win64\n\n"
                        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1700000000\n"
                        "\"AppData\"=\"%s\"\n" % reg_escape(self.ROAMING))
        self.plugins = {}
        for year, installed in ((2024, None), (2023, "1.0.0")):
            plugins = self.unix_path(self.ROAMING + "\\SketchUp\\SketchUp %d\\SketchUp\\Plugins" % year)
            os.makedirs(plugins)
            if installed:
                os.makedirs(os.path.join(plugins, "Vexto"))
                with open(os.path.join(plugins, "Vexto", "release_manifest.json"), "w") as f:
                    json.dump({"plugin_version": installed}, f)
            self.plugins[year] = plugins

    def full_env(self):
        env = dict(os.environ)
        env.update(self.env)
        return env

    def unix_path(self, windows):
        return os.path.join(self.root, "drive_c", *windows[3:].split("\\"))

    def reg_add(self, key, name, kind, data):
        subprocess.run([self.wine, "reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f"],
                       env=self.full_env(), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def set_scale(self, display, dpi):
        if self.wine:
            self.reg_add("HKCU\\Control Panel\\Desktop", "LogPixels", "REG_DWORD", str(dpi))
        else:
            subprocess.run(["xrdb", "-display", display, "-merge"], input=("Xft.dpi: %d\n" % dpi).encode(),
                           check=True)

    def set_scheme(self, scheme):
        """Dark or light apps, as the user chose: Windows' setting and accent, GTK's theme on Linux."""
        dark = scheme == "dark"
        if self.wine:
            personalize = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"
            self.reg_add(personalize, "AppsUseLightTheme", "REG_DWORD", "0" if dark else "1")
            # 0xAABBGGRR: the green of GREEN_ACCENT in the dark run, Windows' default blue otherwise.
            self.reg_add("HKCU\\Software\\Microsoft\\Windows\\DWM", "AccentColor", "REG_DWORD",
                         str(0xFF107C10 if dark else 0xFFD47800))
        elif dark:
            self.env["GTK_THEME"] = "Adwaita:dark"
        else:
            self.env.pop("GTK_THEME", None)

    def close(self):
        if self.wine:
            subprocess.run([os.path.join(os.path.dirname(self.wine), "wineserver"), "-k"], env=self.full_env())
            self.server.wait(timeout=20)
        shutil.rmtree(self.root, ignore_errors=True)


# ---- The window. ----

OPEN_WINDOWS = []


class Window:
    def __init__(self, args, machine, base, name):
        self.display = args.display
        self.frame_log = os.path.join(args.artefacts, name + ".frames")
        self.artefacts = args.artefacts
        self.name = name
        if os.path.exists(self.frame_log):
            os.remove(self.frame_log)
        env = machine.full_env()
        env.update({"DISPLAY": self.display, "VEXTO_INSTALLER_API_BASE": base,
                    "VEXTO_INSTALLER_FRAME_LOG": self.frame_log,
                    "XDG_CACHE_HOME": os.path.join(args.artefacts, "cache")})
        command = [args.wine, args.installer] if args.wine else [args.installer]
        self.stderr_log = os.path.join(args.artefacts, name + ".stderr")
        with open(self.stderr_log, "wb") as stderr:
            self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=stderr)
        OPEN_WINDOWS.append(self.process)
        self.id = wait_for("the window", self._window, timeout=60, interval=0.2)
        wait_for("the first frame", lambda: self.frames(), timeout=30)

    def _window(self):
        if self.process.poll() is not None:
            with open(self.stderr_log, errors="replace") as f:
                printed = "".join(f.readlines()[-15:])
            raise Failure("the installer ended with %d before its window showed, printing %r" % (
                self.process.returncode, printed))
        return self._find()

    def _find(self):
        out = subprocess.run(["xdotool", "search", "--name", TITLE], env={**os.environ, "DISPLAY": self.display},
                             capture_output=True, text=True).stdout.split()
        return int(out[0]) if out else None

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.display},
                              capture_output=True, text=True, check=True).stdout

    def geometry(self):
        out = self.xdotool("getwindowgeometry", str(self.id))
        size = out.split("Geometry:")[1].split()[0]
        w, h = size.split("x")
        return int(w), int(h)

    def title(self):
        return self.xdotool("getwindowname", str(self.id)).strip()

    def log(self):
        try:
            with open(self.frame_log) as f:
                return [line.split() for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def frames(self):
        return [line for line in self.log() if line[0] == "frame"]

    def wait_idle(self, phase, timeout=60, after=0):
        """Until the window reports that it waits for events with nothing left to draw, in that phase, having
        drawn a frame after the first `after` lines of its log."""
        def idle():
            log = self.log()
            return (len(log) > after and any(line[0] == "frame" for line in log[after:]) and
                    log[-1][0] == "idle" and log[-1][3] == phase)
        wait_for("the window to be idle in " + phase, idle, timeout=timeout)

    def keys(self, phase, *keys, timeout=60):
        """Presses each key in turn (xdotool names) and waits until the window has drawn it and is idle in the
        given phase."""
        self.xdotool("windowfocus", "--sync", str(self.id))
        for key in keys:
            before = len(self.log())
            self.xdotool("key", key)
            self.wait_idle(phase, timeout=timeout, after=before)

    def phase(self):
        frames = self.frames()
        return frames[-1][3] if frames else None

    def asking(self):
        frames = self.frames()
        return bool(frames) and frames[-1][4:5] == ["asking"]

    def wait_asking(self, asking, after, timeout=30):
        """Until a frame drawn after the first `after` lines of the log shows (or no longer shows) the question
        whether to quit the installation."""
        def seen():
            log = self.log()[after:]
            frames = [line for line in log if line[0] == "frame"]
            return bool(frames) and (frames[-1][4:5] == ["asking"]) == asking
        wait_for("the quit question to be " + ("shown" if asking else "gone"), seen, timeout=timeout)

    def press(self, key):
        """Presses a key without waiting for the window to go idle (it redraws all the time while installing)."""
        self.xdotool("windowfocus", "--sync", str(self.id))
        before = len(self.log())
        self.xdotool("key", key)
        return before

    def wait_phase(self, phase, timeout=60):
        wait_for("phase " + phase, lambda: self.phase() == phase, timeout=timeout)

    def saw_phase(self, phase):
        return any(f[3] == phase for f in self.frames())

    def click(self, x, y):
        self.xdotool("mousemove", "--window", str(self.id), str(int(x)), str(int(y)), "click", "1")

    def palette(self):
        line = next((line for line in self.log() if line[0] == "palette"), None)
        check(line, "no palette in the frame log")
        return Palette(line)

    def click_primary(self, scale, label="primary"):
        """Clicks the screen's primary button ("开始安装", "完成"), found by its accent colour."""
        x0, y0, x1, y1 = accent_box(Image(self.screenshot(label)), self.palette(), scale)
        self.click((x0 + x1) / 2, (y0 + y1) / 2)

    def check_first_frame(self):
        """The window went on screen only after its first frame was drawn, and shows it."""
        def order():
            seen = [line[0] for line in self.log() if line[0] in ("frame", "shown")]
            return seen if "shown" in seen else None
        seen = wait_for("the window to be shown", order, timeout=30)
        check(seen[0] == "frame", "the window was shown before its first frame: %s" % seen)
        palette = self.palette()
        self.checked_screenshot("first", lambda path: check_palette(path, palette, primary=False))

    def screenshot(self, label):
        """After the first frame: a frame logged under Wine can still be on its way to the X window (Direct3D
        presents on a thread of its own), so an empty grab is taken again until the frame has arrived."""
        check(self.frames(), "screenshot before the first frame")
        path = os.path.join(self.artefacts, "%s-%s.png" % (self.name, label))

        def grab():
            subprocess.run(["import", "-display", self.display, "-window", str(self.id), path], check=True)
            spread = subprocess.run(["convert", path, "-format", "%[fx:standard_deviation]", "info:"],
                                    capture_output=True, text=True, check=True).stdout
            return float(spread) > 0
        wait_for("a drawn frame in the window", grab, timeout=20, interval=0.1)
        return path

    def checked_screenshot(self, label, check_screen):
        """A screenshot that passes check_screen(path). Under Wine a frame logged as drawn can reach the X
        window a moment later: the grab is taken again until it shows the frame, or the check's failure is
        raised."""
        failures = []

        def attempt():
            path = self.screenshot(label)
            try:
                check_screen(path)
                return path
            except Failure as failure:
                failures[:] = [failure]
                return None
        try:
            return wait_for("the screen " + label, attempt, timeout=15, interval=0.2)
        except Failure:
            raise failures[0] if failures else Failure("no screenshot " + label)

    def idle_frames(self, seconds):
        before = len(self.frames())
        time.sleep(seconds)
        return len(self.frames()) - before

    def close(self):
        close_window(self.display, self.id)

    def exit_status(self, timeout=20):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("the window did not end after being closed")


def min_size_hint(display, window):
    out = subprocess.run(["xprop", "-display", display, "-id", str(window), "WM_NORMAL_HINTS"],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "minimum size" in line:
            w, h = line.split(":")[1].replace("by", " ").split()
            return int(w), int(h)
    return None


def window_icons(display, window):
    """The images of the window's _NET_WM_ICON, {(width, height): [ARGB, ...]}."""
    out = subprocess.run(["xprop", "-display", display, "-id", str(window), "-notype", "32c", "_NET_WM_ICON"],
                         capture_output=True, text=True).stdout
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()] if "=" in out else []
    icons, at = {}, 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        icons[(width, height)] = values[at + 2:at + 2 + width * height]
        at += 2 + width * height
    return icons


def check_icon(win, icon_dir):
    """Title bar and task switcher show the icon that the window offers (Wine offers the class icon): ours."""
    icons = wait_for("the window's icon", lambda: window_icons(win.display, win.id), timeout=10)
    check((32, 32) in icons, "no 32x32 window icon, only %s" % sorted(icons))
    reference = Image(os.path.join(icon_dir, "vexto-32.png"))
    opaque = [(argb, reference.pixel(i % 32, i // 32)) for i, argb in enumerate(icons[(32, 32)]) if argb >> 24 == 255]
    check(len(opaque) > 32 * 32 // 2, "the window icon is mostly transparent")
    worst = max(abs((argb >> shift & 255) - channel)
                for argb, rgb in opaque for shift, channel in zip((16, 8, 0), rgb))
    check(worst <= 8, "the window icon is not the program's own (a pixel differs by %d)" % worst)


def check_size(win, size, minimum, wine):
    if wine and size != (680, 560):
        # Under Wine in Xvfb the scaled window comes out shortened by Wine when it is not the first window of
        # the prefix (seen: 1020x744); its width and the scaled drawing are what is checked there.
        wait_for("the window's scaled width", lambda: win.geometry()[0] == size[0], timeout=5)
        check(win.geometry()[1] > 560 * 1.25, "not scaled: %s" % (win.geometry(),))
        return
    try:
        wait_for("the window's size", lambda: win.geometry() == size, timeout=5)
    except Failure:
        raise Failure("opens at %s, not %s" % (win.geometry(), size))
    if wine:
        # Wine applies the minimum (WM_GETMINMAXINFO) when a window manager resizes the window; there is
        # none here and Wine publishes no size hints, so the minimum is only checked on the Linux build.
        return
    hint = min_size_hint(win.display, win.id)
    check(hint == minimum, "minimum size hint is %s, not %s" % (hint, minimum))


# ---- Scenarios. ----


def scenario_install(args, machine, service):
    win = Window(args, machine, service.base, "install")
    win.check_first_frame()
    check(win.title() == TITLE, "title is %r" % win.title())
    check_icon(win, args.icon_dir)
    check_size(win, (680, 560), (560, 460), args.wine)
    win.wait_idle("Ready")
    idle = win.idle_frames(3.0)
    check(idle == 0, "%d frames drawn while idle in Ready" % idle)
    check(win.palette().scheme == "light", "not the light palette by default")
    win.checked_screenshot("ready", lambda path: check_tones(path, win.palette()))
    win.click_primary(1.0)
    win.wait_phase("Installing", timeout=10)
    win.screenshot("installing")
    win.wait_idle("Finished", timeout=120)
    idle = win.idle_frames(2.0)
    check(idle == 0, "%d frames drawn while idle in Finished" % idle)
    win.checked_screenshot("finished", lambda path: check_palette(path, win.palette()))
    for year, plugins in machine.plugins.items():
        check(os.path.isfile(os.path.join(plugins, "Vexto.rb")), "nothing installed for SketchUp %d" % year)
    win.click_primary(1.0)
    status = win.exit_status()
    check(status == 0, "exit status %d after 完成" % status)


def scenario_keyboard(args, machine, service):
    """One installation by keyboard alone: the focus starts on the first control of the selection screen and
    on 完成 of the result screen."""
    for plugins in machine.plugins.values():
        if os.path.exists(os.path.join(plugins, "Vexto.rb")):
            os.remove(os.path.join(plugins, "Vexto.rb"))
    win = Window(args, machine, service.base, "keyboard")
    win.wait_idle("Ready")
    # Space on the first control, SketchUp 2024's tick: it goes off.
    win.keys("Ready", "space")
    focus = win.palette().focus
    image = Image(win.screenshot("first"))
    footer = (image.height - 80, image.height)
    unfocused = image.count(focus, *footer)
    # On to SketchUp 2023, the folder picker, the start button; back one and forth again.
    win.keys("Ready", "Tab", "Tab", "Tab", "shift+Tab", "Tab")
    image = Image(win.screenshot("focus"))
    focused = image.count(focus, *footer)
    check(unfocused < 20 and focused > 150,
          "focus mark on the start button: %d pixels of its colour before, %d after" % (unfocused, focused))
    win.keys("Finished", "Return", timeout=120)
    image = Image(win.screenshot("finished"))
    check(os.path.isfile(os.path.join(machine.plugins[2023], "Vexto.rb")), "nothing installed for SketchUp 2023")
    check(not os.path.exists(os.path.join(machine.plugins[2024], "Vexto.rb")), "installed into unticked 2024")
    # The result screen starts on "完成" (the focus mark in the footer): the Return that ends the run closes
    # the window, it opens no folder.
    footer = image.count(focus, image.height - 80, image.height)
    above = image.count(focus, 0, image.height - 80)
    check(footer > 60 and above < 20, "focus mark on 完成: %d pixels of its colour in the footer, %d above it"
          % (footer, above))
    win.xdotool("key", "Return")
    status = win.exit_status(timeout=60)
    check(status == 0, "exit status %d after 完成 by keyboard" % status)


def scenario_failed_install(args, machine, service):
    win = Window(args, machine, service.base, "failed")
    win.wait_phase("Ready")
    win.click_primary(1.0)
    wait_for("the installation to start and fail",
             lambda: win.saw_phase("Installing") and win.phase() == "Ready", timeout=120)
    win.wait_idle("Ready")
    win.screenshot("failed")
    win.close()
    status = win.exit_status()
    check(status == 0, "exit status %d after closing" % status)


class FakeSketchUp:
    """A process named SketchUp.exe, as the Linux build's running check looks for."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        program = os.path.join(folder, "SketchUp.exe")
        shutil.copy("/bin/sleep", program)
        self.process = subprocess.Popen([program, "600"])
        comm = "/proc/%d/comm" % self.process.pid
        wait_for("SketchUp.exe to run", lambda: open(comm).read().strip() == "SketchUp.exe", timeout=10)

    def stop(self):
        self.process.kill()
        self.process.wait()


def scenario_version_error(args, machine):
    slow = SlowService(hold_seconds=4.0)
    # With SketchUp running the selection screen also shows its long warning (only the Linux build can be
    # made to see one: Wine's tasklist lists nothing).
    sketchup = None if args.wine else FakeSketchUp(os.path.join(args.artefacts, "sketchup"))
    try:
        win = Window(args, machine, slow.base, "query")
        check(win.phase() == "QueryingVersion", "starts in %s" % win.phase())
        win.screenshot("querying")
        win.wait_idle("Ready", timeout=30)
        idle = win.idle_frames(1.5)
        check(idle == 0, "%d frames drawn while idle after a failed query" % idle)
        win.screenshot("version-error")
        win.close()
        check(win.exit_status() == 0, "exit status after closing")
    finally:
        slow.stop()
        if sketchup:
            sketchup.stop()


def downloads(machine, args):
    """The files in the installer's temporary folders: the Linux build's under XDG_CACHE_HOME, the Windows
    build's under the Wine prefix's user folders."""
    found = []
    for top in (os.path.join(args.artefacts, "cache"), os.path.join(machine.root, "drive_c", "users")):
        for folder, _, files in os.walk(top):
            if os.path.basename(folder) == "vexto-installer":
                found += [os.path.join(folder, name) for name in files]
    return found


def remove_installed(machine):
    for plugins in machine.plugins.values():
        if os.path.isfile(os.path.join(plugins, "Vexto.rb")):
            os.remove(os.path.join(plugins, "Vexto.rb"))


def scenario_close_while_installing(args, machine, service_binary, packages):
    """A close during the download asks first; 继续安装 (the focused answer, by Return) goes on, 退出 ends the
    program and takes the partial download with it."""
    stall = StallingDownload(os.path.join(packages, "vexto-2.4.0.rbz"))
    service = Service(service_binary, packages, os.path.join(args.artefacts, "service-stall.log"),
                      ["--public-base", stall.base])
    try:
        for leftover in downloads(machine, args):
            os.remove(leftover)
        win = Window(args, machine, service.base, "close-installing")
        win.wait_idle("Ready")
        win.click_primary(1.0)
        win.wait_phase("Installing", timeout=10)
        partial = wait_for("part of the package on disk",
                           lambda: [f for f in downloads(machine, args) if os.path.getsize(f) > 0], timeout=30)
        before = len(win.log())
        win.close()
        win.wait_asking(True, before)
        check(win.process.poll() is None, "the window closed without asking")
        win.screenshot("question")
        win.wait_asking(False, win.press("Return"))
        check(win.process.poll() is None and win.phase() == "Installing", "继续安装 did not go on installing")
        before = len(win.log())
        win.close()
        win.wait_asking(True, before)
        win.press("shift+Tab")  # from 继续安装 back to 退出
        win.press("Return")
        status = win.exit_status(timeout=20)
        check(status == 0, "exit status %d after 退出" % status)
        check(not any(os.path.exists(f) for f in partial), "the partial download stayed: %s" % partial)
    finally:
        service.stop()
        stall.stop()


def scenario_partial_failure(args, machine, service):
    """The newest SketchUp is installed, the oldest fails: the screen keeps what was done under the failure,
    and the rows say what is there now."""
    remove_installed(machine)
    # SketchUp 2023's Plugins folder is a file, so that no folder can be made there: that one fails.
    plugins = machine.plugins[2023]
    shutil.rmtree(plugins)
    with open(plugins, "w") as blocker:
        blocker.write("not a folder")
    try:
        win = Window(args, machine, service.base, "partial")
        win.wait_idle("Ready")
        win.click_primary(1.0)
        wait_for("the installation to start and fail",
                 lambda: win.saw_phase("Installing") and win.phase() == "Ready", timeout=120)
        win.wait_idle("Ready")
        win.screenshot("failed")
        check(os.path.isfile(os.path.join(machine.plugins[2024], "Vexto.rb")), "SketchUp 2024 was not installed")
        win.close()
        check(win.exit_status() == 0, "exit status after closing")
    finally:
        os.remove(plugins)
        os.makedirs(plugins)


def scenario_return_after_ready(args, machine, service):
    """Return right after the version is in starts the installation with every tick kept; Escape on the
    result screen closes like 完成."""
    remove_installed(machine)
    win = Window(args, machine, service.base, "return")
    win.wait_idle("Ready")
    win.keys("Finished", "Return", timeout=120)
    win.screenshot("finished")
    for year, plugins in machine.plugins.items():
        check(os.path.isfile(os.path.join(plugins, "Vexto.rb")), "Return left SketchUp %d out" % year)
    win.xdotool("key", "Escape")
    check(win.exit_status(timeout=60) == 0, "exit status after Escape on the result screen")


def scenario_escape_then_return(args, machine, service):
    """Escape moves nothing: the Return after it still starts the installation with every tick kept."""
    remove_installed(machine)
    win = Window(args, machine, service.base, "escape")
    win.wait_idle("Ready")
    win.keys("Ready", "Escape")
    win.screenshot("after-escape")
    win.keys("Finished", "Return", timeout=120)
    for year, plugins in machine.plugins.items():
        check(os.path.isfile(os.path.join(plugins, "Vexto.rb")), "Escape, Return left SketchUp %d out" % year)
    win.keys("Finished", "shift+Tab")  # from 完成 back to 查看帮助文档: Escape still closes, it opens nothing
    win.xdotool("key", "Escape")
    check(win.exit_status(timeout=60) == 0, "exit status after Escape on the result screen")


def scenario_scaled(args, machine, service):
    machine.set_scale(args.display, SCALE_DPI)
    try:
        win = Window(args, machine, service.base, "scaled")
        check_size(win, (1020, 840), (840, 690), args.wine)
        win.wait_idle("Ready")
        win.checked_screenshot("ready", lambda path: check_tones(path, win.palette(), 1.5))
        win.click_primary(1.5)
        win.wait_idle("Finished", timeout=120)
        win.screenshot("finished")
        win.click_primary(1.5)
        check(win.exit_status() == 0, "exit status after 完成 at scale 1.5")
    finally:
        machine.set_scale(args.display, 96)


GREEN_ACCENT = (0x10, 0x7C, 0x10)


def scenario_palette(args, machine, service, service_binary, packages, scheme, dpi):
    """The screens in a palette at a scale: the dark one when the system asks for dark apps (the Windows
    build also takes the system's accent), each screen drawn in the palette it reports: Ready, the download
    (held half-way) with the question whether to quit, and the result."""
    scale = dpi / 96.0
    remove_installed(machine)
    machine.set_scale(args.display, dpi)
    machine.set_scheme(scheme)
    name = "%s-%dx" % (scheme, round(scale))
    stall = StallingDownload(os.path.join(packages, "vexto-2.4.0.rbz"))
    stalled = Service(service_binary, packages, os.path.join(args.artefacts, "service-%s.log" % name),
                      ["--public-base", stall.base])
    try:
        for leftover in downloads(machine, args):
            os.remove(leftover)
        win = Window(args, machine, stalled.base, name + "-stalled")
        win.wait_idle("Ready")
        win.click_primary(scale)
        win.wait_phase("Installing", timeout=10)
        wait_for("part of the package on disk",
                 lambda: [f for f in downloads(machine, args) if os.path.getsize(f) > 0], timeout=30)
        win.checked_screenshot("installing",
                               lambda path: check_palette(path, win.palette(), scale, primary=False))
        before = len(win.log())
        win.close()
        win.wait_asking(True, before)
        win.screenshot("question")  # under the dialog's veil: no colour there is the palette's own
        win.press("shift+Tab")  # from 继续安装 to 退出
        win.press("Return")
        check(win.exit_status(timeout=20) == 0, "exit status after 退出")

        win = Window(args, machine, service.base, name)
        palette = win.palette()
        check(palette.scheme == scheme, "the %s palette, not %s" % (palette.scheme, scheme))
        if scheme == "dark":
            check(max(palette.background) < 64, "dark palette with background %s" % (palette.background,))
            if args.wine:
                r, g, b = palette.primary
                check(g > r + 40 and g > b + 40, "the primary button %s does not follow a green accent" % (
                    palette.primary,))
        win.wait_idle("Ready")
        win.checked_screenshot("ready", lambda path: check_tones(path, palette, scale))
        win.click_primary(scale)
        win.wait_idle("Finished", timeout=120)
        win.checked_screenshot("finished", lambda path: check_palette(path, palette, scale))
        win.click_primary(scale)
        check(win.exit_status() == 0, "exit status after 完成")
    finally:
        stalled.stop()
        stall.stop()
        machine.set_scheme("light")
        machine.set_scale(args.display, 96)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--icon-dir", required=True, help="the program icon rendered by the build")
    parser.add_argument("--wine")
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)
    if not os.path.exists(args.service):
        print("version service not found: " + args.service, file=sys.stderr)
        return 1

    # Tall enough that Wine's cascading default positions never push a scaled window past the screen's
    # edge (Wine then shortens it). Xvfb picks a free display itself and writes its number once it accepts
    # clients, so parallel runs never share one and nothing is used before it is up.
    ready_read, ready_write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(ready_write), "-screen", "0", "2048x1600x24", "-noreset",
                             "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            pass_fds=[ready_write])
    os.close(ready_write)
    failures = []
    machine = None
    services = []
    try:
        with os.fdopen(ready_read) as ready:
            number = ready.readline().strip()
        check(number.isdigit(), "Xvfb did not start")
        args.display = ":" + number
        machine = Machine(os.path.join(args.artefacts, "prefix"), args.wine, args.display)
        good_dir = os.path.join(args.artefacts, "packages-good")
        bad_dir = os.path.join(args.artefacts, "packages-bad")
        make_package(good_dir, "2.4.0", "修复了中文路径下的安装问题。", 24 * 1024 * 1024)
        make_package(bad_dir, "2.4.1", "", 1024, sha256="0" * 64)
        good = Service(args.service, good_dir, os.path.join(args.artefacts, "service-good.log"))
        services.append(good)
        bad = Service(args.service, bad_dir, os.path.join(args.artefacts, "service-bad.log"))
        services.append(bad)
        scenarios = [
            ("keyboard", lambda: scenario_keyboard(args, machine, good)),
            ("install", lambda: scenario_install(args, machine, good)),
            ("failed installation", lambda: scenario_failed_install(args, machine, bad)),
            ("failed version query", lambda: scenario_version_error(args, machine)),
            ("closed while installing", lambda: scenario_close_while_installing(args, machine, args.service, good_dir)),
            ("partial failure", lambda: scenario_partial_failure(args, machine, good)),
            ("Return right after Ready", lambda: scenario_return_after_ready(args, machine, good)),
            ("Escape then Return", lambda: scenario_escape_then_return(args, machine, good)),
            ("content scale 1.5", lambda: scenario_scaled(args, machine, good)),
            ("dark palette", lambda: scenario_palette(args, machine, good, args.service, good_dir, "dark", 96)),
            ("light palette at 2x",
             lambda: scenario_palette(args, machine, good, args.service, good_dir, "light", 192)),
            ("dark palette at 2x",
             lambda: scenario_palette(args, machine, good, args.service, good_dir, "dark", 192)),
        ]
        for name, run in scenarios:
            started = time.monotonic()
            try:
                run()
                print("ok    %s (%.1f s)" % (name, time.monotonic() - started))
            except Failure as failure:
                failures.append(name)
                print("FAIL  %s: %s" % (name, failure))
            for process in OPEN_WINDOWS:  # a failed scenario may leave its window open
                if process.poll() is None:
                    process.kill()
                    process.wait()
            OPEN_WINDOWS.clear()
    finally:
        for service in services:
            service.stop()
        if machine:
            machine.close()
        xvfb.terminate()
        xvfb.wait()
    print("screenshots in " + args.artefacts)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
