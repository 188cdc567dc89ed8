#!/usr/bin/env python3
"""Start-up and idle figures of the installer window under Xvfb: the Linux build (GLFW + OpenGL 3), or with
--windows the Windows build (Win32 + Direct3D 11) under wine64 in a prefix of its own.

Prints, for several alternating runs, the time from starting the process to its first drawn frame, for the
installer and for a bare ImGui window with ImGui's default font on the same backend (the reference), their
ratio, and the frames the installer draws while idle in Ready for 5 s. Figures only; nothing passes or fails.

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
    if os.path.exists(log):
        os.remove(log)
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = None
    while time.monotonic() - started < 20:
        if os.path.exists(log) and os.path.getsize(log) > 0:
            elapsed = (time.monotonic() - started) * 1000
            break
        time.sleep(0.002)
    return process, elapsed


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
        env = dict(os.environ, DISPLAY=display, VEXTO_INSTALLER_API_BASE=base, VEXTO_INSTALLER_FRAME_LOG=log,
                   WINEPREFIX=os.path.join(work, "no-prefix"))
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
            binaries = os.path.join(args.build, "windows", "bin")
            programs = {"installer": [WINE, os.path.join(binaries, "vexto-installer.exe")],
                        "bare ImGui window": [WINE, os.path.join(binaries, "bench_bare_window.exe")]}
            # The first windows of a new prefix start Wine's desktop: a warm-up run of each, not counted.
            for command in programs.values():
                process, _ = first_frame_ms(command, env, log)
                process.terminate()
                process.wait()
        times = {name: [] for name in programs}
        idle = []
        for run in range(args.runs):
            for name, command in programs.items():
                process, ms = first_frame_ms(command, env, log)
                if ms is not None:
                    times[name].append(ms)
                if name == "installer":
                    # Idle: once Ready has settled, count the frames drawn in 5 s without input.
                    deadline = time.monotonic() + 10
                    while time.monotonic() < deadline:
                        with open(log) as f:
                            if f.read().rstrip().endswith("Ready"):
                                break
                        time.sleep(0.05)
                    time.sleep(0.5)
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
        print("frames drawn while idle in Ready for 5 s, per run: %s" % idle)
    finally:
        if wineserver_started:
            subprocess.run([WINESERVER, "-k"], env=env)
        service.terminate()
        service.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
