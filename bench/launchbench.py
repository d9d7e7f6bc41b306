#!/usr/bin/env python3
"""Launch time of the player beside the mpv command-line player's, on one display.

    launchbench.py --app PATH --mpv PATH --media FILE --runs N --data DIR

App: from the start of its process to the first swapped frame of its window, which the player
writes to stderr ("first frame swapped at <CLOCK_MONOTONIC ns>") when ZENTAVO_STAMP_FIRST_FRAME
is set. mpv: from the start of `mpv FILE` (its GPU output, in software like the app) to its
playback-restart event (its first frame is shown), which a script of a few lines writes to
stderr as it happens; the time is taken when the line is read. Both start from the same
monotonic clock, taken just before the process is created. Each side is started once first,
not counted, so that both are measured warm; the sides then alternate. The app keeps its data
folder from run to run, as a user's player does. Every process is ended by its own id, and
every wait is bounded. The last line states the medians, their ratio and whether the app's
warm launch is within the target.
"""
import argparse
import os
import select
import signal
import statistics
import subprocess
import sys
import time

TARGET_MS = 500
FIRST_FRAME_TIMEOUT_S = 30

MPV_SCRIPT = """
mp.register_event("playback-restart", function()
    io.stderr:write("first frame shown\\n")
    io.stderr:flush()
end)
"""


def fail(what):
    print(f"launchbench: {what}", file=sys.stderr)
    sys.exit(1)


def timed_start(command, env, marker):
    """Starts command; answers (ms to the marker line, the stamp in it or None)."""
    start = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + FIRST_FRAME_TIMEOUT_S
        pending = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([process.stderr], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                continue
            chunk = os.read(process.stderr.fileno(), 65536)
            read_at = time.monotonic_ns()
            if not chunk:
                fail(f"{command[0]} ended before its first frame (status {process.wait()})")
            pending += chunk
            for line in pending.split(b"\n")[:-1]:
                if marker in line:
                    fields = line.split()
                    stamp = int(fields[-2]) if fields[-1] == b"ns" else read_at
                    return (stamp - start) / 1e6
            pending = pending.rsplit(b"\n", 1)[-1]
        fail(f"{command[0]} showed no frame within {FIRST_FRAME_TIMEOUT_S} s")
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)  # this process only, by its id
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=5)
        process.stderr.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--mpv", required=True)
    parser.add_argument("--media", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    runs = max(1, min(args.runs, 100))

    script = os.path.join(args.data, "first-frame.lua")
    with open(script, "w") as file:
        file.write(MPV_SCRIPT)
    home = os.path.join(args.data, "home")
    os.makedirs(home, exist_ok=True)
    app_env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   QT_QPA_PLATFORM="xcb", ZENTAVO_STAMP_FIRST_FRAME="1")
    app = [args.app]
    mpv = [args.mpv, "--no-config", f"--script={script}", "--vo=gpu", "--gpu-sw=yes", "--ao=null",
           "--no-terminal", "--geometry=1280x720+10+10", args.media]

    timed_start(app, app_env, b"first frame swapped")
    timed_start(mpv, os.environ, b"first frame shown")
    app_times, mpv_times = [], []
    for _ in range(runs):
        app_times.append(timed_start(app, app_env, b"first frame swapped"))
        mpv_times.append(timed_start(mpv, os.environ, b"first frame shown"))

    for name, times in (("app", app_times), ("mpv", mpv_times)):
        print(f"  {name:4} {len(times)} launches: median {statistics.median(times):6.0f} ms, "
              f"min {min(times):6.0f} ms, max {max(times):6.0f} ms")
    app_median = statistics.median(app_times)
    mpv_median = statistics.median(mpv_times)
    verdict = "met" if app_median <= TARGET_MS else "missed"
    print(f"launch to first frame, warm median: app {app_median:.0f} ms, mpv {mpv_median:.0f} ms, "
          f"ratio {app_median / mpv_median:.2f}; target app <= {TARGET_MS} ms: {verdict}")


if __name__ == "__main__":
    main()
