#!/usr/bin/env python3
"""Start-up and idle figures of the installer window under Xvfb: the Linux build (GLFW + OpenGL 3), or with
--windows the Windows build (Win32 + Direct3D 11) under wine64 in a prefix of its own.

Prints, for several alternating runs, the time from starting the process to its first drawn frame, for the
installer and for a bare ImGui window with ImGui's default font on the same backend (the reference), their
ratio, and the frames the installer draws while idle in Ready for 5 s; then, per program, the median of each
start-up phase that the programs log (VEXTO_INSTALLER_PHASE_LOG), in milliseconds since the program was loaded,
with "load" the time from starting the process until then. Figures only; nothing passes or fails.

  bench/startup_bench.py --build /path/to/linux/build [--windows] [--runs 7] [--display 76]"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
import zipfile



def wine_paths():
    """WINE and WINESERVER as scripts/wine-paths spells them."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "wine-paths")) as f:
        return dict(line.strip().split("=", 1) for line in f if line[:1].isupper() and "=" in line)


WINE = wine_paths()["WINE"]
WINESERVER = wine_paths()["WINESERVER"]


def first_frame_ms(command, env, log):
    for stale in (log, env["VEXTO_INSTALLER_PHASE_LOG"]):
        if os.path.exists(stale):
            os.remove(stale)
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = None
    cpu = None
    while time.monotonic() - started < 60:
        if on_screen(log):
            elapsed = (time.monotonic() - started) * 1000
            cpu = cpu_ms(process.pid)
            break
        time.sleep(0.002)
    return process, elapsed, cpu


def on_screen(log):
    """The first frame is on screen: the installer draws it before it shows its window and logs "shown" once
    the window is up; the bare window draws into a window already shown."""
    try:
        with open(log) as f:
            words = [line.split()[:1] for line in f]
    except FileNotFoundError:
        return False
    return ["shown"] in words or (["frame"] in words and ["palette"] not in words)


def cpu_ms(pid):
    """The processor time (user + system, all threads) that the process has used so far, in ms."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def read_phases(path):
    """{name: (begin, end, thread)} of one run, the first entry of each name; "load" is added by the caller."""
    phases = {}
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 6 and parts[0] == "phase":
                    name = parts[1]
                    while name in phases:
                        name += "+"
                    phases[name] = (float(parts[2]), float(parts[3]), parts[4], float(parts[5]))
    except FileNotFoundError:
        pass
    return phases


def first_frame_logged_ms(log):
    """When the line that put the first frame on screen was logged (see on_screen), in ms since start."""
    with open(log) as f:
        lines = [line.split() for line in f if line.strip()]
    wanted = "shown" if any(line[0] == "shown" for line in lines) else "frame"
    return next((float(line[2]) for line in lines if line[0] == wanted), None)


def print_phases(name, runs):
    print("  %s (median of %d runs; ms since the program was loaded):" % (name, len(runs)))
    print("    %-16s %8s %8s %8s %8s  %s" % ("phase", "begin", "end", "length", "cpu", "thread"))
    names = []
    for run in runs:
        for phase in run:
            if phase not in names:
                names.append(phase)
    rows = []
    for phase in names:
        values = [run[phase] for run in runs if phase in run]
        begin = statistics.median(v[0] for v in values)
        end = statistics.median(v[1] for v in values)
        length = statistics.median(v[1] - v[0] for v in values)
        cpu = statistics.median(v[3] for v in values)
        rows.append((begin, phase, end, length, cpu, values[0][2]))
    for begin, phase, end, length, cpu, thread in sorted(rows):
        print("    %-16s %8.1f %8.1f %8.1f %8.1f  %s" % (phase, begin, end, length, cpu, thread))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--display", type=int, default=76)
    parser.add_argument("--windows", action="store_true",
                        help="time the Windows build (BUILD/windows/bin) under wine64; the service stays native")
    args = parser.parse_args()
    work = os.path.join(os.path.abspath(args.build), "bench-startup")
    os.makedirs(work, exist_ok=True)
    packages = os.path.join(work, "packages")
    os.makedirs(packages, exist_ok=True)
    with zipfile.ZipFile(os.path.join(packages, "vexto-1.0.0.rbz"), "w") as rbz:
        rbz.writestr("Vexto.rb", "module Vexto; end\n")
    with open(os.path.join(packages, "release.json"), "w") as f:
        json.dump({"version": "1.0.0", "file": "vexto-1.0.0.rbz", "notes": "基准测试"}, f)

    display = ":%d" % args.display
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-noreset", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    service_log = os.path.join(work, "service.log")
    service = subprocess.Popen([os.path.join(args.build, "bin", "vexto-version-service"), "--packages", packages],
                               stdout=open(service_log, "w"), stderr=subprocess.STDOUT)
    wineserver_started = False
    try:
        base = None
        for _ in range(200):
            time.sleep(0.05)
            with open(service_log) as f:
                for line in f:
                    if line.startswith("listening on "):
                        base = line.split()[-1]
            if base and os.path.exists("/tmp/.X11-unix/X%d" % args.display):
                break
        log = os.path.join(work, "frames.log")
        phase_log = os.path.join(work, "phases.log")
        env = dict(os.environ, DISPLAY=display, VEXTO_INSTALLER_API_BASE=base, VEXTO_INSTALLER_FRAME_LOG=log,
                   VEXTO_INSTALLER_PHASE_LOG=phase_log, WINEPREFIX=os.path.join(work, "no-prefix"))
        programs = {"installer": [os.path.join(args.build, "bin", "vexto-installer")],
                    "bare ImGui window": [os.path.join(args.build, "bin", "bench_bare_window")]}
        if args.windows:
            env.update(WINEPREFIX=os.path.join(work, "wineprefix"), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=")
            shutil.rmtree(env["WINEPREFIX"], ignore_errors=True)
            os.makedirs(env["WINEPREFIX"])
            # One persistent server for every run, so no run pays for starting Wine's services.
            subprocess.run([WINESERVER, "-p"], env=env, check=True)
            wineserver_started = True
            subprocess.run([WINE, "wineboot", "--init"], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # A Windows machine has a Chinese font: the first candidate, played by the build machine's.
            fonts = os.path.join(env["WINEPREFIX"], "drive_c", "windows", "Fonts")
            os.makedirs(fonts, exist_ok=True)
            shutil.copy("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", os.path.join(fonts, "msyh.ttc"))
            binaries = os.path.join(args.build, "windows", "bin")
            programs = {"installer": [WINE, os.path.join(binaries, "vexto-installer.exe")],
                        "bare ImGui window": [WINE, os.path.join(binaries, "bench_bare_window.exe")]}
            # The first windows of a new prefix start Wine's desktop: a warm-up run of each, not counted.
            for command in programs.values():
                process, _, _ = first_frame_ms(command, env, log)
                process.terminate()
                process.wait()
        try:
            print("load average before: %s" % open("/proc/loadavg").read().strip())
        except OSError:
            pass
        times = {name: [] for name in programs}
        cpu = {name: [] for name in programs}
        phases = {name: [] for name in programs}
        idle = []
        for run in range(args.runs):
            for name, command in programs.items():
                process, ms, used = first_frame_ms(command, env, log)
                if used is not None:
                    cpu[name].append(used)
                if ms is not None:
                    times[name].append(ms)
                    run_phases = read_phases(phase_log)
                    logged = first_frame_logged_ms(log)
                    if logged is not None:
                        run_phases["load"] = (-(ms - logged), 0.0, "-", float("nan"))
                    phases[name].append(run_phases)
                if ms is None:
                    print("  %s drew no frame within 60 s" % name)
                if name == "installer" and ms is not None:
                    # Idle: once the window says it waits in Ready with nothing left to draw (after the
                    # frames that settle the layout, which a busy machine may stretch past any fixed wait),
                    # count the frames drawn in 5 s without input.
                    deadline = time.monotonic() + 60
                    while time.monotonic() < deadline:
                        with open(log) as f:
                            lines = f.read().split("\n")
                        if any(line.startswith("idle ") and line.endswith(" Ready") for line in lines):
                            break
                        time.sleep(0.05)
                    with open(log) as f:
                        before = len(f.readlines())
                    time.sleep(5)
                    with open(log) as f:
                        idle.append(len(f.readlines()) - before)
                process.terminate()
                process.wait()
        print("start to first frame, %d runs each (median, min, max in ms):" % args.runs)
        for name, values in times.items():
            print("  %-18s %7.1f %7.1f %7.1f" % (name, statistics.median(values), min(values), max(values)))
        ratio = statistics.median(times["installer"]) / statistics.median(times["bare ImGui window"])
        print("  ratio installer / bare: %.2f" % ratio)
        print("processor time used until the first frame (median ms; the process only, not Wine's server):")
        for name, values in cpu.items():
            if values:
                print("  %-18s %7.1f" % (name, statistics.median(values)))
        print("frames drawn while idle in Ready for 5 s, per run: %s" % idle)
        print("start-up phases:")
        for name, runs in phases.items():
            print_phases(name, runs)
        try:
            print("load average after: %s" % open("/proc/loadavg").read().strip())
        except OSError:
            pass
    finally:
        if wineserver_started:
            subprocess.run([WINESERVER, "-k"], env=env)
        service.terminate()
        service.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
