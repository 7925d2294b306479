#!/usr/bin/env python3
"""Runs test programs whole, as a maintainer runs one while working: every case
of a program in one process, twice, in a shuffled order. CTest runs each case
in a process of its own, so a case that leans on what another left behind (or
leaves what the next one trips on) passes there and fails here.

  scripts/run-whole.py [BUILD] [--seed N] [--jobs N] [--all] [PROGRAM...]

BUILD defaults to build/release. Programs are named as CTest labels them
(quern_io_tests); without names, every test program but the few whose whole
run takes minutes (LONG below; --all takes them too). The order is
GoogleTest's for the seed (1 unless given; the second round takes the next
seed), so a failure comes back with the same command. At most --jobs programs
run at once (QUERN_JOBS, else every processor). Needs the X server the tests
draw on (scripts/test.sh runs it inside its xvfb-run)."""

import argparse
import concurrent.futures
import json
import os
import re
import signal
import subprocess
import sys
import time

# Whole, these play the campaign and the game for many minutes: run them by name.
LONG = {"harmonize_app_shell_tests", "harmonize_app_tests", "harmonize_campaign_tests"}
# A program still running after this long is taken to hang: the others take
# under a minute whole, twice; the long ones up to about 20 minutes.
TIMEOUT_SECONDS = 900
LONG_TIMEOUT_SECONDS = 3600


def programs(build):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    found = {}
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        # GoogleTest's cases; other tests (scripts, generators) are whole already.
        if not any(word.startswith("--gtest_filter=") for word in command):
            continue
        command = [word for word in command if not word.startswith("--gtest_")]
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        name = os.path.basename(command[-1])
        found.setdefault(name, (command, properties))
    return found


def run(name, command, properties, seed):
    environment = dict(os.environ)
    for setting in properties.get("ENVIRONMENT", []):
        key, value = setting.split("=", 1)
        environment[key] = value
    # As CTest applies them (the sanitizer builds' suppressions).
    for change in properties.get("ENVIRONMENT_MODIFICATION", []):
        key, rest = change.split("=", 1)
        operation, value = rest.split(":", 1)
        old = environment.get(key, "")
        if operation == "set":
            environment[key] = value
        elif operation in ("unset", "reset"):
            environment.pop(key, None)
            if operation == "reset" and key in os.environ:
                environment[key] = os.environ[key]
        elif operation == "string_append":
            environment[key] = old + value
        elif operation == "string_prepend":
            environment[key] = value + old
        elif operation == "path_list_append":
            environment[key] = old + ":" + value if old else value
        elif operation == "path_list_prepend":
            environment[key] = value + ":" + old if old else value
        else:
            raise SystemExit(f"run-whole: {name}: environment change {operation} is not handled")
    arguments = command + ["--gtest_repeat=2", "--gtest_shuffle", f"--gtest_random_seed={seed}"]
    limit = LONG_TIMEOUT_SECONDS if name in LONG else TIMEOUT_SECONDS
    start = time.monotonic()
    # A session of its own: a hang is ended with whatever the program started.
    process = subprocess.Popen(arguments, cwd=properties.get("WORKING_DIRECTORY"), env=environment,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
    try:
        output, _ = process.communicate(timeout=limit)
        status = process.returncode
    except subprocess.TimeoutExpired:
        # A stop first: the X server's wrapper runs the program in a process
        # group of its own and ends it, then its server, at a TERM; a KILL of
        # the wrapper's group alone would leave the program running without
        # its display.
        os.killpg(process.pid, signal.SIGTERM)
        try:
            output, _ = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
        status = f"still running after {limit} s"
    output = output.decode(errors="replace")
    failed = sorted(set(re.findall(r"^\[  FAILED  \] ([A-Za-z_][\w/.]*)", output, re.M)))
    return name, status, failed, output, time.monotonic() - start


def failureText(output):
    """Each failed case's own lines (from its start to its verdict), then the
    run's last lines, which say how a run that ended early ended."""
    lines = output.splitlines()
    kept = []
    start = 0
    for i, line in enumerate(lines):
        if line.startswith("[ RUN      ]"):
            start = i
        elif line.startswith("[  FAILED  ]") and " ms)" in line:
            kept.extend(lines[start:i + 1][-150:])
    kept.append("...")
    kept.extend(lines[-40:])
    return "\n".join(kept) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("names", nargs="*")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("QUERN_JOBS") or os.cpu_count()))
    parser.add_argument("--all", action="store_true")
    options = parser.parse_intermixed_args()

    found = programs(options.build)
    unknown = [name for name in options.names if name not in found]
    if unknown:
        print("run-whole: no test program named " + ", ".join(unknown), file=sys.stderr)
        return 2
    chosen = options.names or sorted(name for name in found if options.all or name not in LONG)
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max(1, options.jobs)) as pool:
        runs = [pool.submit(run, name, *found[name], options.seed) for name in chosen]
        for finished in concurrent.futures.as_completed(runs):
            name, status, failed, output, seconds = finished.result()
            if status == 0:
                print(f"run-whole: {name} passed ({seconds:.0f} s)")
                continue
            failures += 1
            sys.stdout.write(failureText(output))
            print(f"run-whole: {name} failed run whole (status {status}, {seconds:.0f} s): "
                  + (", ".join(failed) or "no case named"), file=sys.stderr)
    if failures:
        print(f"run-whole: {failures} of {len(chosen)} programs failed; again with: scripts/run-whole.py "
              f"{options.build} --seed {options.seed} <program>", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
