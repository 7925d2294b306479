#!/usr/bin/env python3
"""What the game costs the system once it plays, as a player meets it: each
--program starts on the playground (or --level) at 1280 x 720 (OpenGL) with a
fresh user folder, and the programs run in turns (A B A B ...), so that a
before/after pair shares the machine's load. Per program it prints the medians of

  - the first frame (s) and the main thread's minor page faults to it;
  - the minor page faults a second, the whole process's and the main
    thread's, over --window seconds of steady play that start --settle
    seconds after the first frame, and the resident set then;
  - with --level-changes N, the resident set and its peak after N levels
    finished with N (--development-enabled=1, sent with xdotool) and a few
    seconds of the last;
  - with --frame-times, the largest and the 99th-percentile time between two
    presented frames over the same window, and how many frames it held. The
    presents are timed where the driver hands each frame to the X server
    (XShmPutImage or XPutImage, a wrapper the script compiles with cc and
    preloads), so two builds are timed alike without a line of their own.

    xvfb-run -a -s "-screen 0 1920x1080x24" python3 scripts/steady-play.py \\
        --runs 5 --program build/release/source/app/harmonize/harmonize

Run from the repository. Each program runs in the game folder of the build it
belongs to (the "game" folder of the nearest folder above it that has one, so
that an older build plays its own content), or in the one --game names.
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from gamefolder import game_folder_of

FIRST_FRAME = b"First frame presented"
LEVEL_LOADED = b"Loading complete"
PRESENT = b"[present] "

# Prints the monotonic clock in ms at each whole-window image the driver puts
# to the X server: one a presented frame.
PRESENT_TIMER = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>
static void mark(unsigned width)
{
    struct timespec t;
    if (width < 640)
        return;
    clock_gettime(CLOCK_MONOTONIC, &t);
    fprintf(stderr, "[present] %.3f\n", t.tv_sec * 1e3 + t.tv_nsec * 1e-6);
}
int XShmPutImage(void* d, unsigned long to, void* gc, void* image, int sx, int sy, int dx, int dy, unsigned w,
                 unsigned h, int event)
{
    static int (*put)(void*, unsigned long, void*, void*, int, int, int, int, unsigned, unsigned, int);
    if (!put)
        put = dlsym(RTLD_NEXT, "XShmPutImage");
    int result = put(d, to, gc, image, sx, sy, dx, dy, w, h, event);
    mark(w);
    return result;
}
int XPutImage(void* d, unsigned long to, void* gc, void* image, int sx, int sy, int dx, int dy, unsigned w, unsigned h)
{
    static int (*put)(void*, unsigned long, void*, void*, int, int, int, int, unsigned, unsigned);
    if (!put)
        put = dlsym(RTLD_NEXT, "XPutImage");
    int result = put(d, to, gc, image, sx, sy, dx, dy, w, h);
    mark(w);
    return result;
}
"""


def build_present_timer(folder):
    source = os.path.join(folder, "present-timer.c")
    library = os.path.join(folder, "present-timer.so")
    with open(source, "w") as out:
        out.write(PRESENT_TIMER)
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", library, source, "-ldl"], check=True)
    return library


class Game:
    def __init__(self, program, game_folder, level, extra, development, preload=None):
        self.user_folder = tempfile.mkdtemp(prefix="steady-play-")
        command = [os.path.abspath(program), "--userFilePath=" + self.user_folder, "--graphics-backEnd=opengl",
                   "--fullscreen=0", "--windowWidth=1280", "--windowHeight=720", "--startLevel=" + level]
        command += (["--development-enabled=1"] if development else []) + extra
        environment = dict(os.environ, LD_PRELOAD=preload) if preload else None
        self.process = subprocess.Popen(command, cwd=game_folder, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=environment)
        self.output = b""

    def read(self, seconds, until=None, count=1):
        """Reads the game's output for that long, or until `until` has been
        printed `count` times; false if the game ended or it never was."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if until is not None and self.output.count(until) >= count:
                return True
            ready, _, _ = select.select([self.process.stdout], [], [], 0.05)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    return False
                self.output += chunk
        return until is None or self.output.count(until) >= count

    def presents(self):
        """The times (ms) of the frames presented so far."""
        times = []
        for line in self.output.split(b"\n"):
            at = line.find(PRESENT)
            if at >= 0:
                try:
                    times.append(float(line[at + len(PRESENT):].split()[0]))
                except (IndexError, ValueError):
                    pass
        return times

    def minor_faults(self, thread=None):
        path = "/proc/%d/task/%d/stat" % (self.process.pid, thread) if thread else "/proc/%d/stat" % self.process.pid
        with open(path) as stat:
            text = stat.read()
        return int(text[text.rindex(")") + 2:].split()[7])

    def memory_mib(self, key):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) / 1024.0
        return None

    def press(self, key):
        windows = subprocess.run(["xdotool", "search", "--pid", str(self.process.pid)], capture_output=True,
                                 text=True).stdout.split()
        subprocess.run(["xdotool", "mousemove", "640", "360"], check=False)
        if windows:
            subprocess.run(["xdotool", "windowfocus", windows[-1]], capture_output=True, check=False)
        subprocess.run(["xdotool", "keydown", key], check=False)
        time.sleep(0.3)
        subprocess.run(["xdotool", "keyup", key], check=False)

    def end(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        shutil.rmtree(self.user_folder, ignore_errors=True)


def run_once(program, options, preload):
    game = Game(program, game_folder_of(program, options.game), options.level, options.extra,
                options.level_changes > 0, preload)
    start = time.monotonic()
    try:
        if not game.read(60, FIRST_FRAME):
            return None
        figures = {"first frame": time.monotonic() - start,
                   "main-thread faults to it": game.minor_faults(game.process.pid)}
        game.read(options.settle)
        main = game.process.pid
        faults, main_faults, at = game.minor_faults(), game.minor_faults(main), time.monotonic()
        presented_before = len(game.presents())
        game.read(options.window)
        seconds = time.monotonic() - at
        if preload:
            # From the last frame before the window to the last in it.
            times = game.presents()[max(presented_before - 1, 0):]
            gaps = sorted(b - a for a, b in zip(times, times[1:]))
            if gaps:
                figures["frames in the window"] = len(gaps)
                figures["largest frame ms"] = gaps[-1]
                figures["p99 frame ms"] = gaps[len(gaps) * 99 // 100]
        figures["steady faults/s"] = (game.minor_faults() - faults) / seconds
        figures["steady main-thread faults/s"] = (game.minor_faults(main) - main_faults) / seconds
        figures["steady RSS MiB"] = game.memory_mib("VmRSS")
        if options.level_changes:
            loaded = game.output.count(LEVEL_LOADED)
            for change in range(1, options.level_changes + 1):
                game.press("n")
                if not game.read(60, LEVEL_LOADED, loaded + change):
                    print("%s: level change %d not seen" % (program, change), file=sys.stderr)
                    return figures
                game.read(3)
            game.read(5)
            figures["RSS after changes MiB"] = game.memory_mib("VmRSS")
            figures["peak RSS MiB"] = game.memory_mib("VmHWM")
        return figures
    finally:
        game.end()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", action="append", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--game", help="the folder every program runs in (default: each program's own build's)")
    parser.add_argument("--level", default="levels/playground")
    parser.add_argument("--frame-times", action="store_true")
    parser.add_argument("--settle", type=float, default=8.0)
    parser.add_argument("--window", type=float, default=10.0)
    parser.add_argument("--level-changes", type=int, default=0)
    parser.add_argument("extra", nargs="*", help="more options for the game (after --)")
    options = parser.parse_args()
    results = {program: [] for program in options.program}
    timer_folder = tempfile.mkdtemp(prefix="steady-play-timer-") if options.frame_times else None
    try:
        preload = build_present_timer(timer_folder) if timer_folder else None
        for _ in range(options.runs):
            for program in options.program:
                results[program].append(run_once(program, options, preload) or {})
    finally:
        if timer_folder:
            shutil.rmtree(timer_folder, ignore_errors=True)
    print("load average: " + " ".join(open("/proc/loadavg").read().split()[:3]))
    for program in options.program:
        runs = results[program]
        for name in next((run for run in runs if run), {}):
            values = [run[name] for run in runs if name in run]
            print("%s  %-26s median %8.2f  (%s)" % (program, name, statistics.median(values),
                                                   " ".join("%.2f" % v for v in values)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
