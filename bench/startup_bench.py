#!/usr/bin/env python3
"""Start-up and idle figures of the installer window (Linux build, GLFW + OpenGL 3, under Xvfb).

Prints, for several alternating runs, the time from starting the process to its first drawn frame, for the
installer and for a bare ImGui window with ImGui's default font on the same backend (the reference), their
ratio, and the frames the installer draws while idle in Ready for 5 s. Figures only; nothing passes or fails.

  bench/startup_bench.py --build /path/to/linux/build [--runs 7] [--display 76]"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
import zipfile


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
    args = parser.parse_args()
    work = os.path.join(args.build, "bench-startup")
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
        env = dict(os.environ, DISPLAY=display, VEXTO_INSTALLER_API_BASE=base,
                   WINEPREFIX=os.path.join(work, "no-prefix"))
        log = os.path.join(work, "frames.log")
        env["VEXTO_INSTALLER_FRAME_LOG"] = log
        programs = {"installer": [os.path.join(args.build, "bin", "vexto-installer")],
                    "bare ImGui window": [os.path.join(args.build, "bin", "bench_bare_window")]}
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
        service.terminate()
        service.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
