#!/usr/bin/env python3
"""Times the game's start-up as a player meets it: from starting the process to
its first log line and to "First frame presented", each run with a fresh user
folder. A program that prints its start-up timeline after that line ("Start-up:
<phase> <ms> ms", the game's log and the floor's output) has the median of each
phase printed too. Several programs given with --program run in turns (A B A B ...), so a
before/after pair shares the machine's load.

    xvfb-run -a -s "-screen 0 1920x1080x24" python3 scripts/startup-time.py \
        --runs 5 --backend null --backend opengl \
        --program build/release/source/app/harmonize/harmonize

Run from the repository. Each program runs in the game folder of the build
it belongs to (the "game" folder of the nearest folder above it that has one,
so that an older build reads its own content), or in the one --game names.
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

FIRST_FRAME = "First frame presented"
TIMELINE = "Start-up: "
TIMELINE_END = b"Start-up: first draw"
# How long a program is given after its first frame to print its timeline.
TIMELINE_WAIT = 2.0


def timeline_of(text):
    """{phase: ms from the process's start} from the timeline lines in text."""
    phases = {}
    for line in text.decode(errors="replace").splitlines():
        at = line.find(TIMELINE)
        if at < 0:
            continue
        words = line[at + len(TIMELINE):].split(" ms")[0].rsplit(None, 1)
        try:
            phases[words[0].strip()] = float(words[1])
        except (IndexError, ValueError):
            pass
    return phases


def run_once(program, game_folder, backend, extra, time_limit):
    user_folder = tempfile.mkdtemp(prefix="startup-time-")
    command = [os.path.abspath(program), "--userFilePath=" + user_folder, "--graphics-backEnd=" + backend,
               "--fullscreen=0"] + extra
    first_line = None
    first_frame = None
    main_thread = None
    after_frame = b""
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=game_folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
    pending = b""
    try:
        while time.monotonic() - start < time_limit:
            ready, _, _ = select.select([process.stdout], [], [], 0.05)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            chunk = os.read(process.stdout.fileno(), 65536)
            now = time.monotonic() - start
            if not chunk:
                break
            if first_line is None:
                first_line = now
            pending += chunk
            if FIRST_FRAME.encode() in pending:
                first_frame = now
                main_thread = main_thread_times(process.pid)
                after_frame = pending[pending.find(FIRST_FRAME.encode()):]
                break
            pending = pending[-len(FIRST_FRAME):]
        # The timeline follows the first frame; a program that prints none
        # costs this wait and no figure.
        until = time.monotonic() + TIMELINE_WAIT
        while first_frame is not None and TIMELINE_END not in after_frame and time.monotonic() < until:
            ready, _, _ = select.select([process.stdout], [], [], 0.05)
            if ready:
                chunk = os.read(process.stdout.fileno(), 65536)
                if not chunk:
                    break
                after_frame += chunk
    finally:
        process.send_signal(signal.SIGKILL)
        process.wait()
        shutil.rmtree(user_folder, ignore_errors=True)
    return first_line, first_frame, main_thread, timeline_of(after_frame)


def main_thread_times(pid):
    """The main thread's time on a processor and waiting for one, in seconds:
    on a loaded machine the first moves far less than the wall clock."""
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as stats:
            running, waiting = stats.read().split()[:2]
        return int(running) / 1e9, int(waiting) / 1e9
    except (OSError, ValueError):
        return None


def describe(values):
    got = [v for v in values if v is not None]
    if not got:
        return "no value"
    text = " ".join("%4.0f" % (v * 1000) for v in values if v is not None)
    return "median %4.0f ms  (%s)" % (statistics.median(got) * 1000, text)


def ratio(ours, theirs):
    ours = [v for v in ours if v is not None]
    theirs = [v for v in theirs if v is not None]
    if not ours or not theirs:
        return "no value"
    return "%.2fx" % (statistics.median(ours) / statistics.median(theirs))


def print_timeline(timelines):
    """Each phase's median end, in the order of those medians."""
    phases = {}
    for timeline in timelines:
        for phase, ms in timeline.items():
            phases.setdefault(phase, []).append(ms)
    medians = sorted((statistics.median(values), phase, len(values)) for phase, values in phases.items())
    for ms, phase, count in medians:
        print("    %-22s %7.1f ms  (median of %d)" % (phase, ms, count))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", action="append", required=True)
    parser.add_argument("--backend", action="append", default=[])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--game", help="the folder every program runs in (default: each program's own build's)")
    parser.add_argument("--time-limit", type=float, default=30.0)
    parser.add_argument("extra", nargs="*", help="more options for the game (after --)")
    options = parser.parse_args()
    backends = options.backend or ["null"]
    results = {(p, b): ([], [], [], [], []) for p in options.program for b in backends}
    for _ in range(options.runs):
        for backend in backends:
            for program in options.program:
                line, frame, main_thread, timeline = run_once(program, game_folder_of(program, options.game), backend,
                                                    options.extra, options.time_limit)
                lists = results[(program, backend)]
                lists[0].append(line)
                lists[1].append(frame)
                lists[2].append(main_thread[0] if main_thread else None)
                lists[3].append(main_thread[1] if main_thread else None)
                lists[4].append(timeline)
    try:
        load = open("/proc/loadavg").read().split()[:3]
    except OSError:
        load = ["?"]
    print("load average: " + " ".join(load))
    for backend in backends:
        for program in options.program:
            lines, frames, running, waiting, timelines = results[(program, backend)]
            print("%s  %-7s first log line: %s" % (program, backend, describe(lines)))
            print("%s  %-7s first frame:    %s" % (program, backend, describe(frames)))
            print("%s  %-7s  main thread on a processor: %s" % (program, backend, describe(running)))
            print("%s  %-7s  main thread waiting for one: %s" % (program, backend, describe(waiting)))
            print_timeline(timelines)
        # The first program against each other one, median over median.
        first = results[(options.program[0], backend)]
        for program in options.program[1:]:
            other = results[(program, backend)]
            print("%s / %s  %-7s first frame %s, main thread on a processor %s" % (
                options.program[0], program, backend, ratio(first[1], other[1]), ratio(first[2], other[2])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
