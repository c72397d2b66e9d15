"""Measures the desktop app's start-up time, idle memory, popup readiness and hotkey-to-popup time (see scripts/bench)."""
import json
import os
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

APP = os.path.abspath(sys.argv[1])
TEXT_APP = os.path.join(os.path.dirname(APP), "lumetra_x11_text_app")
# Writes the store benchmark's 100 000-correction history into a database file.
BENCH_STORE = os.path.join(os.path.dirname(APP), "bench_store")
EMULATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing", "llm", "emulator.py")
QUICK = "--quick" in sys.argv
HOTKEY_ONLY = "--hotkey" in sys.argv
START_ONLY = "--start" in sys.argv
MEMORY_ONLY = "--memory" in sys.argv
GROWTH_ONLY = any(a == "--growth" or a.startswith("--growth=") for a in sys.argv)
GROWTH_RUNS = next((int(a.split("=", 1)[1]) for a in sys.argv if a.startswith("--growth=")), 400)
GROWTH_WARMUP = 50  # corrections before the growth is measured
GROWTH_BLOCK = 50  # corrections between two samples
RUNS = 5
START_RUNS = 11  # starts are short and the two databases are compared within 20 ms
WARM_RUNS = 5  # corrections after the first one, per start
# What the keyboard and clipboard bridge once waited for a fixed time, for comparison: on the accessibility path
# 200 ms before the selection was read and 160 ms around the paste (key hold, 50 ms, 100 ms before the restore, which
# came before the popup); the copy path another 200 ms before Control+C, its 10 ms key hold and 150 ms after it.
FIXED_WAITS_MS = {"accessibility": 200 + 160, "copy": 200 + 10 + 150 + 160}
# Release to popup painted above the model's own time, at most (cold and warm).
TARGET_ABOVE_MODEL_MS = {"accessibility": 25, "copy": 60}
CHROMIUM = shutil.which("chromium")
REPLY = {"content": {"perceived": "", "corrected": "She goes to school every day.",
                     "errors": [{"original": "go", "fixed": "goes", "category": "grammar",
                                 "explanation": "Third person singular takes -s."}],
                     "confidence": 0.93, "suggestions": ["She attends school every day."]}}


def child_pids():
    """Every process id by its parent's."""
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
    return children


def tree_rss_mb(pid):
    """Summed RSS of pid and all its descendants, in MB."""
    children = child_pids()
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


def with_profile(lang="de", history=None):
    """A data folder that already has a language profile, so start-up shows no onboarding window; with history,
    its database is that file (which has profiles of its own)."""
    data = tempfile.mkdtemp(prefix="lumetra-bench-")
    proc, _ = start(data)
    stop(proc)
    if history:
        shutil.copyfile(history, f"{data}/config/lumetra.db")
    else:
        db = sqlite3.connect(f"{data}/config/lumetra.db")
        db.execute("INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES (?, 'B1', 'en')", (lang,))
        db.commit()
        db.close()
    os.remove(f"{data}/logs/Lumetra.log")
    # Written out now: the start's own small syncs would otherwise wait for the copy's pages.
    os.sync()
    return data


def start(data, *extra, traced=False):
    """traced: the process's standard output (its log lines, the view host's too) is read and every line
    stamped on arrival, as proc.trace."""
    t0 = time.monotonic()
    proc = subprocess.Popen([APP, "--data-dir", data, *extra], stderr=subprocess.DEVNULL,
                            stdout=subprocess.PIPE if traced else subprocess.DEVNULL)
    if traced:
        proc.trace = Trace(proc.stdout)
    wait_for_line(f"{data}/logs/Lumetra.log", r"tray icon initialized", t0)
    return proc, time.monotonic() - t0


class Trace:
    """Log lines with the wall-clock time they arrived: the file's stamps are whole seconds, and the core
    writes each line to its standard output at once."""

    def __init__(self, stream):
        self.lines = []  # (time.time(), line)
        self.lock = threading.Lock()
        threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        for raw in stream:
            stamp = time.time()
            with self.lock:
                self.lines.append((stamp, raw.decode("utf-8", "replace")))

    def since(self, at):
        with self.lock:
            return [(t, l) for t, l in self.lines if t >= at]


# The flow's steps, by the log lines that may end each (the selection is read by accessibility or by a copy).
STEPS = [("flow started", ("flow started",)), ("selection read", ("AX read OK", "clipboard restored after read")),
         ("model called", ("calling LLM",)), ("model answered", ("LLM response",)),
         ("clipboard saved", ("clipboard saved before paste",)), ("popup shown", ("] popup shown",)),
         ("clipboard restored", ("clipboard restored after paste",))]


def steps_since(proc, released):
    """ms from the release to the first line of each step after it."""
    lines = proc.trace.since(released - 0.05)
    out = {}
    for name, needles in STEPS:
        found = next((t for t, l in lines if any(n in l for n in needles)), None)
        if found is not None:
            out[name] = (found - released) * 1000
    return out


def log_lines(data):
    with open(f"{data}/logs/Lumetra.log", encoding="utf-8", errors="replace") as f:
        return f.readlines()


class Emulator:
    """The model service on a free loopback port, answering every correction with REPLY."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, EMULATOR, "--port", "0"], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        self.url = f"http://127.0.0.1:{int(line.split()[1])}"
        rules = {"rules": [{"match": "Correct the following text", "reply": REPLY}]}
        request = urllib.request.Request(f"{self.url}/_control/rules", data=json.dumps(rules).encode(),
                                         headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request).read()

    def endpoints(self, data):
        path = f"{data}/endpoints.json"
        with open(path, "w") as f:
            json.dump({"openRouterBaseUrl": f"{self.url}/api/v1", "proxyBaseUrl": f"{self.url}/v1"}, f)
        return path

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


SENTENCE = "She go to school every day."


class TextField:
    """A focused text field in another application, its sentence selected before every hotkey; accessible: its
    selection can be read through accessibility, else only by a copy."""

    path = "accessibility"

    def __init__(self, accessible=True):
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1") if accessible else dict(os.environ, QT_ACCESSIBILITY="0")
        self.path = "accessibility" if accessible else "copy"
        self.out = tempfile.NamedTemporaryFile(mode="w+", delete=False)
        self.proc = subprocess.Popen([TEXT_APP, "edit", SENTENCE], stdout=self.out, env=env)
        self.window = wait_for_line(self.out.name, r"^WINDOW ", time.monotonic()).split()[1]
        time.sleep(1.5)  # its accessible objects are registered

    def select_all(self):
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], check=False, stderr=subprocess.DEVNULL)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True)
        time.sleep(0.3)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        os.unlink(self.out.name)


class ChromiumField(TextField):
    """The same sentence in a text area of Chromium (the copy path: it exposes nothing to accessibility unless
    an assistive technology asks for it)."""

    path = "copy"

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="lumetra-bench-chromium-")
        page = "data:text/html,<title>lumetra-bench-field</title><textarea autofocus>" + SENTENCE + "</textarea>"
        self.out = None
        self.proc = subprocess.Popen([CHROMIUM, "--no-sandbox", "--disable-gpu", "--no-first-run",
                                      "--disable-background-networking", "--disable-component-update",
                                      "--disable-sync", f"--user-data-dir={self.profile}", f"--app={page}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = wait_for_window("lumetra-bench-field")
        time.sleep(1.5)  # the page has its focus

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.profile, ignore_errors=True)


def hotkey_to_paint(data, field, check_path=True, proc=None):
    """One correction of the field's sentence: ms from the hotkey to the popup's first frame, of it the popup's
    show to paint, and (for a traced proc) the ms from the release to each step. check_path: the selection must
    have been read the field's way, by accessibility or by a copy (the latency figures are per path)."""
    field.select_all()
    seen = len(log_lines(data))
    # Pressed and released at once; xdotool exits right after the release reaches the server.
    subprocess.run(["xdotool", "key", "--delay", "0", "--clearmodifiers", "ctrl+shift+c"], check=True)
    released = time.time()
    t0 = time.monotonic()
    try:
        while time.monotonic() - t0 < 20:
            lines = log_lines(data)
            # The log file may have been rotated meanwhile: then everything in the new one is fresh.
            fresh = lines[seen:] if len(lines) >= seen else lines
            painted = [l for l in fresh if "first frame painted at" in l]
            if painted:
                accessible = any("AX read OK" in l for l in fresh)
                if check_path and accessible != (field.path == "accessibility"):
                    raise RuntimeError(f"the selection was {'' if accessible else 'not '}read by accessibility:\n" +
                                       "".join(fresh))
                at = int(re.search(r"painted at (\d+) us", painted[0]).group(1)) / 1e6
                shown = re.search(r"us, ([\d.]+) ms after the show", painted[0])
                total = (at - released) * 1000
                steps = steps_since(proc, released) if proc is not None else {}
                steps["painted"] = total
                return total, float(shown.group(1)) if shown else float("nan"), steps
            time.sleep(0.005)
        raise RuntimeError("the popup was not painted; the log since the hotkey:\n" + "".join(log_lines(data)[seen:]))
    finally:
        subprocess.run(["xdotool", "key", "Escape"], check=False)
        time.sleep(0.3)


def correction_figures():
    """(e) hotkey release to popup painted, first correction after start (cold) and later ones (warm), on the
    accessibility path and on the copy path (a Qt field without accessibility, and Chromium where installed)."""
    emulator = Emulator()
    subprocess.run(["secret-tool", "store", "--label=lumetra", "xdg:schema", "org.qt.keychain", "server", "lumetra",
                    "user", "api-key", "type", "plaintext"], input=b"sk-or-bench", check=True)
    fields = [("accessibility", lambda: TextField(True)), ("copy, Qt field", lambda: TextField(False))]
    if CHROMIUM:
        fields.append(("copy, Chromium", ChromiumField))
    try:
        for label, make in fields:
            cold, warm = [], []  # (release to paint, show to paint, steps)
            path = "accessibility"
            for _ in range(RUNS):
                data = with_profile("en")
                proc, _ = start(data, "--endpoints", emulator.endpoints(data), traced=True)
                field = make()
                path = field.path
                cold.append(hotkey_to_paint(data, field, proc=proc))
                warm.extend(hotkey_to_paint(data, field, proc=proc) for _ in range(WARM_RUNS))
                field.close()
                stop(proc)
                shutil.rmtree(data, ignore_errors=True)
            report_path(label, path, cold, warm)
    finally:
        emulator.stop()


def report_path(label, path, cold, warm):
    print(f"    {label}: cold {' '.join(f'{v:.0f}' for v, _, _ in cold)}; "
          f"warm {' '.join(f'{v:.0f}' for v, _, _ in warm)} ms")
    for name, values in (("cold", cold), ("warm", warm)):
        names = [step for step, _ in STEPS] + ["painted"]
        medians = [(step, statistics.median(s[step] for _, _, s in values if step in s))
                   for step in names if any(step in s for _, _, s in values)]
        print(f"    {name} steps, median ms after the release: " +
              ", ".join(f"{step} {at:.1f}" for step, at in medians))
    fixed, target = FIXED_WAITS_MS[path], TARGET_ABOVE_MODEL_MS[path]
    for name, values in (("cold", cold), ("warm", warm)):
        total = statistics.median(v for v, _, _ in values)
        # The model's own time: from the request going out to its answer being read (the emulator answers at once).
        model = [s["model answered"] - s["model called"] for _, _, s in values
                 if "model answered" in s and "model called" in s]
        above = sorted(v - m for (v, _, _), m in zip(values, model)) if len(model) == len(values) else []
        window = statistics.median(s for _, s, _ in values)
        spread = f"range {above[0]:.0f}..{above[-1]:.0f}; " if above else ""
        print(f"(e) {label}, hotkey release to popup painted, {name}: median {total:.0f} ms "
              f"(the fixed waits alone were {fixed} ms); "
              f"{statistics.median(above) if above else float('nan'):.1f} ms above the model "
              f"(target < {target}; {spread}model {statistics.median(model) if model else float('nan'):.1f} ms); "
              f"of it the popup's show to paint {window:.1f} ms")


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))


def trimmed_rss_kb(pid):
    """RSS once the allocator has given its free pages back (malloc_trim through gdb): close to the heap in use
    plus the mappings, so freed memory the allocator merely keeps does not count as growth. None without gdb."""
    if not shutil.which("gdb"):
        return None
    subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "call (int) malloc_trim(0)"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return rss_kb(pid)


def database_kb(data):
    folder = f"{data}/config"
    return sum(os.path.getsize(f"{folder}/{f}") for f in os.listdir(folder) if f.startswith("lumetra.db")) / 1024


def growth_figure():
    """(f) the core process's memory growth per correction: GROWTH_RUNS corrections after GROWTH_WARMUP, sampled
    every GROWTH_BLOCK; the median of the blocks' growth per correction, for the RSS, the trimmed RSS and the
    database file."""
    emulator = Emulator()
    subprocess.run(["secret-tool", "store", "--label=lumetra", "xdg:schema", "org.qt.keychain", "server", "lumetra",
                    "user", "api-key", "type", "plaintext"], input=b"sk-or-bench", check=True)
    data = with_profile("en")
    proc, _ = start(data, "--endpoints", emulator.endpoints(data))
    field = TextField()
    samples = []  # (rss, trimmed rss or None, database) in kB

    def correct():
        # One more try when a loaded machine lost the selection's focus: a long run should not end on one miss.
        try:
            hotkey_to_paint(data, field, check_path=False)
        except RuntimeError:
            hotkey_to_paint(data, field, check_path=False)

    try:
        for _ in range(GROWTH_WARMUP):  # caches, pools and the popup page settle
            correct()
        samples.append((rss_kb(proc.pid), trimmed_rss_kb(proc.pid), database_kb(data)))
        for done in range(1, GROWTH_RUNS + 1):
            correct()
            if done % GROWTH_BLOCK == 0:
                samples.append((rss_kb(proc.pid), trimmed_rss_kb(proc.pid), database_kb(data)))
    finally:
        field.close()
        stop(proc)
        shutil.rmtree(data, ignore_errors=True)
        emulator.stop()
    print("    after warm-up, every %d corrections: %s" % (GROWTH_BLOCK, "; ".join(
        f"{r} kB" + (f" ({t} trimmed)" if t is not None else "") for r, t, _ in samples)))
    for name, column in (("RSS", 0), ("trimmed RSS", 1), ("database", 2)):
        values = [sample[column] for sample in samples]
        if None in values:
            print(f"(f) {name}: not measured (needs gdb)")
            continue
        per_block = [(b - a) / GROWTH_BLOCK for a, b in zip(values, values[1:])]
        print(f"(f) core {name} growth over {GROWTH_RUNS} corrections after {GROWTH_WARMUP}: median "
              f"{statistics.median(per_block):+.2f} kB per correction (blocks {min(per_block):+.1f}.."
              f"{max(per_block):+.1f}), {values[0]:.0f} -> {values[-1]:.0f} kB")


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(10)


def start_figures():
    """(a) cold start to the tray icon: one profile and no history, against the store benchmark's history of
    100 000 corrections and 300 000 errors, a third of them still without a pattern key (the start-up repairs
    fill those once the tray is up). Interleaved, so a change of load on the machine hits both alike."""
    template = tempfile.mkdtemp(prefix="lumetra-bench-history-")
    history = f"{template}/lumetra.db"
    subprocess.run([BENCH_STORE, "--history-db", history], check=True, stdout=subprocess.DEVNULL)
    db = sqlite3.connect(history)
    db.execute("UPDATE correction_errors SET pattern_key = NULL WHERE id % 3 = 0")
    db.commit()
    db.close()
    empty, large = [], []
    try:
        for _ in range(START_RUNS):
            for values, source in ((empty, None), (large, history)):
                data = with_profile(history=source)
                proc, took = start(data)
                values.append(took * 1000)
                stop(proc)
                shutil.rmtree(data, ignore_errors=True)
    finally:
        shutil.rmtree(template, ignore_errors=True)
    e, l = statistics.median(empty), statistics.median(large)
    print(f"(a) cold start to tray icon: median {e:.0f} ms (target < 1000)")
    print(f"    with 100 000 corrections: median {l:.0f} ms, {l - e:+.1f} ms against no history (target within 20)")


def idle_figures():
    """(b) the idle tree after start."""
    idle = []
    for _ in range(RUNS):
        data = with_profile()
        proc, _ = start(data)
        time.sleep(2)
        idle.append(tree_rss_mb(proc.pid))
        stop(proc)
        shutil.rmtree(data, ignore_errors=True)
    print(f"(b) idle process tree RSS:   median {statistics.median(idle):.1f} MB (target < 60)")


def wait_for_window(name, timeout=60):
    """The id of the visible window with that name, once it is mapped."""
    t0 = time.monotonic()
    while time.monotonic() - t0 < timeout:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.05)
    raise RuntimeError(f"no window {name!r} was shown")


def after_window_figures():
    """(c) the tree once the view host has exited after the main window was shown and closed; the page release
    is shortened to 1 s for both processes, so the view host ends a few seconds after the close."""
    shown, after, exit_s = [], [], []
    for _ in range(RUNS):
        data = with_profile()
        proc, _ = start(data, "--page-release-ms", "1000")
        subprocess.run([APP, "--data-dir", data], check=True)  # a second launch shows main
        window = wait_for_window("^Lumetra$")
        time.sleep(3)  # its page has loaded and rendered
        shown.append(tree_rss_mb(proc.pid))
        subprocess.run(["xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"], check=False)
        t0 = time.monotonic()
        while child_pids().get(proc.pid):
            if time.monotonic() - t0 > 60:
                raise RuntimeError("the view host did not exit after the main window was closed")
            time.sleep(0.05)
        exit_s.append(time.monotonic() - t0)
        time.sleep(2)
        after.append(tree_rss_mb(proc.pid))
        stop(proc)
        shutil.rmtree(data, ignore_errors=True)
    print(f"(c) main shown: median {statistics.median(shown):.0f} MB; the view host exited "
          f"{statistics.median(exit_s):.1f} s after the close; then {statistics.median(after):.1f} MB (target < 60)")


def main():
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if HOTKEY_ONLY:
            correction_figures()
            return
        if GROWTH_ONLY:
            growth_figure()
            return
        if MEMORY_ONLY:
            idle_figures()
            after_window_figures()
            return
        start_figures()
        if START_ONLY:
            return
        idle_figures()
        correction_figures()
        growth_figure()
        if not QUICK:
            after_window_figures()
    finally:
        tray.terminate()


main()
