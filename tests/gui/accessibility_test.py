#!/usr/bin/env python3
"""The Windows window as a screen reader meets it, under wine64 in a prefix of its own: a client in another
process (tests/accessibility_client.cpp) reads the window's client object on the Ready, Installing, failure
and result screens (roles, whole names, states, places, the focus after Tab, the events), then drives a whole
installation by default actions alone: one row unticked, "开始安装" pressed, the result read, "完成" pressed.
The download is held half-way, then at three quarters, by a gate in front of the version service, so the
Installing screen is read while it is up; the window's frame log says when it is idle, as in window_test.py,
whose machinery this uses."""

import argparse
import http.server
import json
import os
import queue
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as wt  # noqa: E402
from window_test import Failure, check, wait_for  # noqa: E402

ROLE = {0x29: "text", 0x2C: "check", 0x2B: "button", 0x1E: "link", 0x30: "progress", 0x0A: "client", 0x12: "dialog"}
SEPARATOR_ROLE = 0x15
UNAVAILABLE, FOCUSED, CHECKED, FOCUSABLE, OFFSCREEN = 0x1, 0x4, 0x10, 0x100000, 0x10000
EVENT_FOCUS, EVENT_NAME, EVENT_VALUE, EVENT_ALERT, EVENT_REORDER = 0x8005, 0x800C, 0x800E, 0x0002, 0x8004
EVENT_DIALOG_START = 0x0010
QUESTION = ["dialog 确认退出", "text 正在安装，确定要退出吗？", "button 退出", "button 继续安装"]
MISSING = "未安装 Vexto（未找到 SketchUp 主程序，仅发现用户目录）"


class Gate:
    """Serves the package in front of the version service, holding it at each stop (a share of its bytes)
    until that stop is released: the Installing screen is read while it is up, and read again at a second
    count, so the progress bar is seen to change whatever the machine's speed."""

    STOPS = (0.5, 0.75)

    def __init__(self, folder):
        self.held = [threading.Event() for _ in self.STOPS]
        self.release = [threading.Event() for _ in self.STOPS]
        gate = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = os.path.join(folder, os.path.basename(self.path))
                if not self.path.startswith("/packages/") or not os.path.isfile(path):
                    self.send_error(404)
                    return
                with open(path, "rb") as f:
                    data = f.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                sent = 0
                for stop, held, release in zip(gate.STOPS, gate.held, gate.release):
                    end = int(len(data) * stop)
                    self.wfile.write(data[sent:end])
                    self.wfile.flush()
                    sent = end
                    held.set()
                    release.wait(timeout=300)
                self.wfile.write(data[sent:])

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        for release in self.release:
            release.set()
        self.server.shutdown()
        self.server.server_close()


class GatedService(wt.Service):
    def __init__(self, binary, packages, log, public_base):
        self.log = open(log, "w")
        self.process = subprocess.Popen([binary, "--packages", packages, "--public-base", public_base],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.base = wait_for("the version service", lambda: self._base(log), timeout=15)


class Reader:
    """The client process: one command a line in, one JSON line out."""

    def __init__(self, args, machine):
        env = machine.full_env()
        env["DISPLAY"] = args.display
        self.process = subprocess.Popen([args.wine, args.client], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ready = self._answer(60)
        check(ready.get("ready"), "the client did not start: %r" % ready)
        self.hooked = ready.get("hook")
        self.events = []

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def _answer(self, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise Failure("the client did not answer")
        check(line is not None, "the client ended")
        text = line.decode("utf-8").strip()
        try:
            return json.loads(text)
        except ValueError:
            raise Failure("the client said %r" % text)

    def ask(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        answer = self._answer(60)
        check("error" not in answer, "%s: %s" % (command, answer.get("error")))
        return answer

    def tree(self):
        tree = self.ask("tree")
        for node in [tree["self"]] + tree["children"]:
            node["kind"] = ROLE.get(node["role"], "role %#x" % node["role"])
        return tree

    def wait_tree(self, what, predicate, timeout=60):
        last = []

        def read():
            last[:] = [self.tree()]
            return last[0] if predicate(last[0]) else None
        try:
            return wait_for(what, read, timeout=timeout)
        except Failure as failure:
            raise Failure("%s; the window read %r" % (failure, [(n["kind"], n["name"], n["value"], hex(n["state"]))
                                                                for n in last[0]["children"]] if last else None))

    def do(self, node):
        answer = self.ask("do %d" % node["id"])
        check(answer["hr"] == "0x00000000", "accDoDefaultAction on %s: %s" % (node["name"], answer["hr"]))

    def take_events(self):
        self.events += [tuple(e) for e in self.ask("events")["events"]]
        return self.events

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def outline(tree):
    return ["%s %s" % (n["kind"], n["name"]) for n in tree["children"]]


def named(tree, name):
    for node in tree["children"]:
        if node["name"] == name:
            return node
    raise Failure("no child named %r in %r" % (name, outline(tree)))


def has(tree, name):
    return any(n["name"] == name for n in tree["children"])


def row_name(machine, year, status):
    return "SketchUp %d，%s，%s" % (year, status, machine.ROAMING + "\\SketchUp\\SketchUp %d\\SketchUp\\Plugins" % year)


def wait_events(reader, wanted, what):
    """Events come as messages to the client: ask until they are there."""
    if not reader.hooked:
        raise Failure("the client could not hook WinEvents")
    wait_for(what, lambda: all(e in reader.take_events() for e in wanted), timeout=30, interval=0.2)


def check_ready(reader, machine, win):
    tree = reader.wait_tree("the Ready screen", lambda t: has(t, "开始安装") and
                            not named(t, "开始安装")["state"] & UNAVAILABLE)
    check(tree["self"]["kind"] == "client" and tree["self"]["name"] == wt.TITLE, "client area: %r" % tree["self"])
    row2024, row2023 = row_name(machine, 2024, MISSING), row_name(machine, 2023, "已安装 Vexto 1.0.0")
    expected = ["text Vexto 安装程序", "text 当前版本 2.4.0", "text 修复了中文路径下的安装问题。",
                "text 选择要安装到哪些 SketchUp", "check " + row2024, "check " + row2023,
                "button 手动指定插件目录…", "button 开始安装", "button 取消"]
    check(outline(tree) == expected, "Ready reads %r" % outline(tree))
    check(all(n["role"] != SEPARATOR_ROLE for n in tree["children"]), "a separator is read")
    for name in (row2024, row2023):
        node = named(tree, name)
        check(node["state"] & CHECKED and node["state"] & FOCUSABLE and not node["state"] & UNAVAILABLE,
              "%s: state %#x" % (name, node["state"]))
        check(node["action"] == "取消选中", "%s: default action %r" % (name, node["action"]))
    start = named(tree, "开始安装")
    check(start["action"] == "按下" and start["state"] & FOCUSABLE, "开始安装: %r" % start)
    first = named(tree, row2024)
    check(tree["focus"] == first["id"] and first["state"] & FOCUSED, "focus on %r, not the first row" % tree["focus"])

    # Places: inside the client area, each found at its own centre; neighbours in reading order.
    x0, y0, w0, h0 = tree["self"]["location"]
    for node in tree["children"]:
        x, y, w, h = node["location"]
        check(w > 0 and h > 0 and x >= x0 and y >= y0 and x + w <= x0 + w0 and y + h <= y0 + h0,
              "%s lies at %r, outside %r" % (node["name"], node["location"], tree["self"]["location"]))
        if not node["state"] & OFFSCREEN:
            hit = reader.ask("hit %d %d" % (x + w // 2, y + h // 2))["child"]
            check(hit == node["id"], "hit test at the centre of %s gave %r" % (node["name"], hit))
    ids = [n["id"] for n in tree["children"]]
    check(reader.ask("nav 0 first")["child"] == ids[0] and reader.ask("nav 0 last")["child"] == ids[-1],
          "first and last child")
    check(reader.ask("nav %d next" % ids[3])["child"] == ids[4], "next of the fourth child")
    check(reader.ask("nav %d previous" % ids[4])["child"] == ids[3], "previous of the fifth child")
    check(reader.ask("nav %d next" % ids[-1])["child"] is None, "next of the last child")

    # Tab: the focus moves to the second row, and readers are told.
    reader.take_events()
    reader.events.clear()
    win.keys("Ready", "Tab")
    second = named(tree, row2023)
    tree = reader.wait_tree("the focus on the second row", lambda t: t["focus"] == second["id"])
    check(named(tree, row2023)["state"] & FOCUSED and not named(tree, row2024)["state"] & FOCUSED,
          "focused state after Tab")
    check([n["id"] for n in tree["children"]] == ids, "ids changed after Tab")
    wait_events(reader, [(EVENT_FOCUS, second["id"])], "the focus event of the second row")
    return tree


def scenario_install(args, machine, gate, service):
    """Ready, Installing and the result, read; the installation driven by default actions alone."""
    win = wt.Window(args, machine, service.base, "install")
    win.wait_idle("Ready")
    reader = Reader(args, machine)
    try:
        tree = check_ready(reader, machine, win)
        row2024 = row_name(machine, 2024, MISSING)
        reader.do(named(tree, row2024))
        tree = reader.wait_tree("2024 unticked", lambda t: not named(t, row2024)["state"] & CHECKED)
        check(named(tree, row2024)["action"] == "选中", "unticked row's action")
        reader.do(named(tree, "开始安装"))

        # Installing, with the download held half-way.
        check(gate.held[0].wait(timeout=60), "the download did not start")
        tree = reader.wait_tree("the progress bar at half", lambda t: any(
            n["kind"] == "progress" and n["value"] not in ("0%", None) for n in t["children"]))
        win.screenshot("installing")
        bar = [n for n in tree["children"] if n["kind"] == "progress"][0]
        check(bar["name"].startswith("正在下载 Vexto 2.4.0") and bar["value"].endswith("%"),
              "progress bar: %r" % bar)
        check(bar is tree["children"][-2] and tree["children"][-1]["name"] == "取消",
              "the progress bar and then 取消 are not read last: %r" % outline(tree))
        check(named(tree, row2024)["state"] & UNAVAILABLE, "rows are not greyed while installing")
        check(not has(tree, "开始安装"), "the start button is still read while installing")
        reader.take_events()
        # On to three quarters: the bar is read with a new count and a new name, each announced.
        gate.release[0].set()
        check(gate.held[1].wait(timeout=60), "the download did not go on")
        reader.wait_tree("the progress bar at three quarters", lambda t: any(
            n["id"] == bar["id"] and n["value"] != bar["value"] and n["name"] != bar["name"]
            for n in t["children"]))
        wait_events(reader, [(EVENT_VALUE, bar["id"]), (EVENT_NAME, bar["id"])], "the progress bar's events")
        check_close_dialog(reader, win)
        gate.release[1].set()

        tree = reader.wait_tree("the result", lambda t: has(t, "安装完成"), timeout=120)
        win.wait_idle("Finished", timeout=60)
        tree = reader.tree()
        lines = [n["name"] for n in tree["children"] if n["name"].startswith("· ")]
        plugins = machine.ROAMING + "\\SketchUp\\SketchUp 2023\\SketchUp\\Plugins"
        check(len(lines) == 1 and plugins in lines[0] and "2.4.0" in lines[0], "result lines %r" % lines)
        kinds = {n["name"]: n["kind"] for n in tree["children"]}
        check(kinds.get("打开插件目录") == "link" and kinds.get("查看帮助文档") == "link", "links: %r" % kinds)
        check(kinds.get("完成") == "button" and kinds.get("再装一次") == "button", "buttons: %r" % kinds)
        check(outline(tree)[-2:] == ["button 完成", "button 再装一次"], "result screen reads %r" % outline(tree))
        wait_events(reader, [(EVENT_ALERT, named(tree, "安装完成")["id"])], "the result's alert")
        check(os.path.isfile(os.path.join(machine.plugins[2023], "Vexto.rb")), "nothing installed for 2023")
        check(not os.path.exists(os.path.join(machine.plugins[2024], "Vexto.rb")), "installed into unticked 2024")

        reader.do(named(tree, "完成"))
        status = win.exit_status(timeout=30)
        check(status == 0, "exit status %d after 完成 pressed by a reader" % status)
    finally:
        reader.close()


def check_close_dialog(reader, win):
    """Closing during the installation opens a dialog, which alone is read while it is open, with the focus
    on 继续安装; a reader's press on it, and Escape, each go on installing."""
    for answer in ("reader", "Escape"):
        reader.take_events()
        reader.events.clear()
        before = len(win.log())
        win.close()
        win.wait_asking(True, before)
        tree = reader.wait_tree("the close dialog", lambda t: outline(t) == QUESTION)
        dialog, stay = named(tree, "确认退出"), named(tree, "继续安装")
        check(tree["focus"] == stay["id"] and stay["state"] & FOCUSED, "focus in the dialog on %r" % tree["focus"])
        wait_events(reader, [(EVENT_DIALOG_START, dialog["id"]), (EVENT_FOCUS, stay["id"])],
                    "the dialog's start and the focus on 继续安装")
        win.screenshot("question")
        if answer == "reader":
            reader.do(stay)
            win.wait_asking(False, before)
        else:
            win.wait_asking(False, win.press("Escape"))
        tree = reader.wait_tree("the installation again", lambda t: any(n["kind"] == "progress"
                                                                         for n in t["children"]))
        check(not has(tree, "确认退出") and win.process.poll() is None, "%s did not go on installing" % answer)


def scenario_failure(args, machine, service):
    win = wt.Window(args, machine, service.base, "failed")
    win.wait_idle("Ready")
    reader = Reader(args, machine)
    try:
        tree = reader.wait_tree("Ready", lambda t: has(t, "开始安装"))
        reader.take_events()
        reader.do(named(tree, "开始安装"))
        tree = reader.wait_tree("the failure", lambda t: has(t, "安装失败"), timeout=120)
        names = [n["name"] for n in tree["children"]]
        at = names.index("安装失败")
        message = names[at + 1]
        check(message.startswith("安装包校验失败，已丢弃。\n服务器声明 sha256：" + "0" * 64), "message %r" % message)
        check(named(tree, "安装失败")["kind"] == "text", "安装失败 is not a text")
        wait_events(reader, [(EVENT_ALERT, named(tree, "安装失败")["id"]), (EVENT_ALERT, named(tree, message)["id"])],
                    "the failure's alerts")
        tree = reader.wait_tree("a second try offered", lambda t: has(t, "开始安装"))
        check(not named(tree, "开始安装")["state"] & UNAVAILABLE, "开始安装: %r" % named(tree, "开始安装"))
        win.screenshot("failed")
        win.close()
        check(win.exit_status() == 0, "exit status after closing")
    finally:
        reader.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--artefacts", required=True)
    args = parser.parse_args()
    args.artefacts = os.path.abspath(args.artefacts)  # the Wine prefix lies in it
    os.makedirs(args.artefacts, exist_ok=True)
    if not os.path.exists(args.service):
        print("version service not found: " + args.service, file=sys.stderr)
        return 1
    ready_read, ready_write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(ready_write), "-screen", "0", "2048x1600x24", "-noreset",
                             "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            pass_fds=[ready_write])
    os.close(ready_write)
    failures, machine, stops = [], None, []
    try:
        with os.fdopen(ready_read) as ready:
            number = ready.readline().strip()
        check(number.isdigit(), "Xvfb did not start")
        args.display = ":" + number
        machine = wt.Machine(os.path.join(args.artefacts, "prefix"), args.wine, args.display)
        good_dir = os.path.join(args.artefacts, "packages-good")
        bad_dir = os.path.join(args.artefacts, "packages-bad")
        wt.make_package(good_dir, "2.4.0", "修复了中文路径下的安装问题。", 1024 * 1024)
        wt.make_package(bad_dir, "2.4.1", "", 1024, sha256="0" * 64)
        gate = Gate(good_dir)
        stops.append(gate)
        good = GatedService(args.service, good_dir, os.path.join(args.artefacts, "service-good.log"), gate.base)
        stops.append(good)
        bad = wt.Service(args.service, bad_dir, os.path.join(args.artefacts, "service-bad.log"))
        stops.append(bad)
        scenarios = [
            ("read and installed by a screen reader", lambda: scenario_install(args, machine, gate, good)),
            ("failure read", lambda: scenario_failure(args, machine, bad)),
        ]
        for name, run in scenarios:
            started = time.monotonic()
            try:
                run()
                print("ok    %s (%.1f s)" % (name, time.monotonic() - started))
            except Failure as failure:
                failures.append(name)
                print("FAIL  %s: %s" % (name, failure))
            for process in wt.OPEN_WINDOWS:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            wt.OPEN_WINDOWS.clear()
    finally:
        for s in stops:
            s.stop()
        if machine:
            machine.close()
        xvfb.terminate()
        xvfb.wait()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
