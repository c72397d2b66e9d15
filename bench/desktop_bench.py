"""Measures the desktop app's start-up time, idle memory and popup readiness (see scripts/bench)."""
import os
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

APP = os.path.abspath(sys.argv[1])
QUICK = "--quick" in sys.argv
RUNS = 5


def tree_rss_mb(pid):
    """Summed RSS of pid and all its descendants, in MB."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        try:
            with open(f"/proc/{p}/status") as f:
                m = re.search(r"VmRSS:\s+(\d+) kB", f.read())
                total += int(m.group(1)) if m else 0
        except OSError:
            pass
    return total / 1024


def wait_for_line(path, pattern, start, timeout=30):
    rx = re.compile(pattern)
    while time.monotonic() - start < timeout:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if rx.search(line):
                        return line
        except OSError:
            pass
        time.sleep(0.005)
    raise RuntimeError(f"timed out waiting for {pattern!r} in {path}")


def with_profile():
    """A data folder that already has a language profile, so start-up shows no onboarding window."""
    data = tempfile.mkdtemp(prefix="lumetra-bench-")
    proc, _ = start(data)
    stop(proc)
    db = sqlite3.connect(f"{data}/config/lumetra.db")
    db.execute("INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ('de', 'B1', 'en')")
    db.commit()
    db.close()
    os.remove(f"{data}/logs/Lumetra.log")
    return data


def start(data, *extra):
    t0 = time.monotonic()
    proc = subprocess.Popen([APP, "--data-dir", data, *extra], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_line(f"{data}/logs/Lumetra.log", r"tray icon initialized", t0)
    return proc, time.monotonic() - t0


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(10)


def main():
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    starts, idle, popup = [], [], []
    try:
        for _ in range(RUNS):
            data = with_profile()
            proc, took = start(data)
            starts.append(took * 1000)
            time.sleep(2)
            idle.append(tree_rss_mb(proc.pid))
            t0 = time.monotonic()
            subprocess.run([APP, "--data-dir", data, "action", "correct"], check=True)
            line = wait_for_line(f"{data}/logs/Lumetra.log", r"\[popup\] page ready", t0)
            popup.append(float(re.search(r"after (\d+) ms", line).group(1)))
            stop(proc)
            shutil.rmtree(data, ignore_errors=True)
        print(f"(a) cold start to tray icon: median {statistics.median(starts):.0f} ms (target < 1000)")
        print(f"(b) idle process tree RSS:   median {statistics.median(idle):.1f} MB (target < 60)")
        print(f"(d) flow start to popup page loaded: median {statistics.median(popup):.0f} ms (target < 700)")
        if not QUICK:
            # The page release shortened to 3 s for both processes; the view host then exits by itself.
            data = with_profile()
            proc, _ = start(data, "--page-release-ms", "3000")
            subprocess.run([APP, "--data-dir", data], check=True)  # second launch shows main
            time.sleep(3)
            shown = tree_rss_mb(proc.pid)
            subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Lumetra$", "key", "alt+F4"], check=False)
            time.sleep(15)
            print(f"(c) after showing main ({shown:.0f} MB) and the page release: {tree_rss_mb(proc.pid):.1f} MB (target < 60)")
            stop(proc)
            shutil.rmtree(data, ignore_errors=True)
    finally:
        tray.terminate()


main()
