#!/usr/bin/env python3
"""The cost of the open launcher at rest, beside a bare WebKitGTK window.

Starts an Xvfb display of its own and the build's sample content server (scripts/sample-server, left
running when it already ran), then the real launcher through WebKitWebDriver (as tests/e2e does, with
Skia's CPU painting as under Xvfb) in a fresh home, waits for the main view with the sample's manifest
loaded, and reads the CPU ticks (/proc/PID/stat, utime + stime) and the resident memory (VmRSS) of the
launcher and of every process under it over a window of rest (60 s by default) in four states:

  not installed   a fresh home
  installed       the sample game unpacked from its package, recorded as installed
  game running    the same, with the sample's stand-in gta_sa.exe running from the game folder
  minimised       the same, the launcher's window minimised (the Minimize button; without a window
                  manager on the display the bench unmaps the window as a manager's iconify does)

and the same readings for a bare window: Debian's WebKitGTK MiniBrowser on a static page. It also
times the start-up: from the session's start (the driver starts the launcher) to the first frame the
main view draws with the manifest's carousel in place (the splash's two seconds included), beside the
bare window's time from the same start to its page's first frame.

Goals: at rest at most 2 % of one core over the window in each state, at most 0.5 % minimised, and
resident memory at most 1.2 times the bare window's. The states of a round run one after another in
one launcher session; the rounds alternate the launcher and the bare window, so both see the same
load; the load is printed before and after.

Usage: bench/idle/run.py [--rounds N] [--seconds S] [--build DIR]
"""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import common  # noqa: E402

MINI_BROWSER_PLACES = ["/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
                       "/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
                       "/usr/libexec/webkit2gtk-4.1/MiniBrowser"]
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")
APP_ORIGIN = "orlek://localhost/"
REST_GOAL = 2.0       # percent of one core
MINIMISED_GOAL = 0.5  # percent of one core
MEMORY_GOAL = 1.2     # times the bare window's resident memory

STATIC_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>bare window</title>
<style>body { margin: 0; background: #11131c; color: #e6e6f0; font: 16px sans-serif; }
main { padding: 48px; } h1 { font-size: 28px; }</style></head>
<body><main><h1>A static page</h1><p>Nothing on this page moves or asks for anything.</p></main></body></html>
"""

# Resolves with the time (ms since the epoch) of the first frame drawn once the page is ready (the
# expression in READY); checked on every frame, so the answer is no later than one frame after the page
# got there. The page's policy allows no evaluation of text, so the expression is part of the script.
FIRST_FRAME_SCRIPT = """
const done = arguments[arguments.length - 1];
function look() {
  if (READY) requestAnimationFrame(() => done(Date.now()));
  else requestAnimationFrame(look);
}
look();
"""
MAIN_VIEW_READY = ("document.querySelector('[data-testid=carousel-card] img') !== null && "
                   "document.querySelector('[data-testid=main-button]') !== null")
PAGE_READY = "document.readyState === 'complete'"


def first_frame_script(ready):
    return FIRST_FRAME_SCRIPT.replace("READY", ready)


def fail(message):
    sys.exit(f"bench/idle: {message}")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# --- processes -------------------------------------------------------------------------------------

def children_of():
    """{parent pid: [child pids]} of every process now."""
    tree = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        tree.setdefault(int(fields[1]), []).append(int(name))
    return tree


def process_tree(root):
    """root and every process under it."""
    tree = children_of()
    found, waiting = [], [root]
    while waiting:
        pid = waiting.pop()
        found.append(pid)
        waiting.extend(tree.get(pid, []))
    return found


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except OSError:
        return None


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


class Reading:
    """CPU ticks and resident memory of a process tree over one window of rest."""

    def __init__(self, seconds, ticks_by_process, resident_by_process):
        self.seconds = seconds
        self.ticks_by_process = ticks_by_process
        self.resident_by_process = resident_by_process

    @property
    def ticks(self):
        return sum(self.ticks_by_process.values())

    @property
    def percent(self):
        return 100.0 * self.ticks / TICKS_PER_SECOND / self.seconds

    @property
    def resident_mib(self):
        return sum(self.resident_by_process.values()) / 1024


def read_rest(root, seconds):
    """Ticks of `root`'s tree over `seconds` (processes that start meanwhile count from zero) and the
    largest resident set the tree had at any of the samples taken every second."""
    start = {pid: cpu_ticks(pid) for pid in process_tree(root)}
    began = time.monotonic()
    peak = {}
    while (left := seconds - (time.monotonic() - began)) > 0:
        time.sleep(min(1.0, left))
        sample = {pid: resident_kib(pid) for pid in process_tree(root)}
        if sum(sample.values()) > sum(peak.values()):
            peak = sample
    elapsed = time.monotonic() - began
    ticks = {}
    for pid in process_tree(root):
        now = cpu_ticks(pid)
        if now is not None:
            ticks[f"{command_name(pid)}[{pid}]"] = now - (start.get(pid) or 0)
    resident = {f"{command_name(pid)}[{pid}]": kib for pid, kib in peak.items()}
    return Reading(elapsed, ticks, resident)


# --- the display and the WebDriver session -------------------------------------------------------

class Display:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1366x768x24",
                                         "-nolisten", "tcp"], pass_fds=(write_end,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            fail("Xvfb did not start")
        self.name = f":{number}"

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Session:
    """One browser (the launcher or MiniBrowser) started by a WebKitWebDriver of its own."""

    def __init__(self, binary, args, env, log):
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
                                       env=env, stdout=log, stderr=log)
        self.base = f"http://127.0.0.1:{self.port}"
        for _ in range(200):
            try:
                urllib.request.urlopen(self.base + "/status", timeout=1)
                break
            except OSError:
                time.sleep(0.05)
        else:
            self.stop()
            fail("WebKitWebDriver did not answer")
        self.started = time.time()
        answer = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}})
        self.id = answer["sessionId"]
        self.request("POST", f"/session/{self.id}/timeouts", {"script": 120_000})

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=180) as answer:
                return json.load(answer)["value"]
        except urllib.error.HTTPError as error:
            fail(f"WebDriver {method} {path}: {error.read().decode(errors='replace')[:500]}")

    def execute(self, script, *args):
        return self.request("POST", f"/session/{self.id}/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.request("POST", f"/session/{self.id}/execute/async", {"script": script, "args": list(args)})

    def navigate(self, url):
        self.request("POST", f"/session/{self.id}/url", {"url": url})

    def click(self, css):
        element = self.request("POST", f"/session/{self.id}/element", {"using": "css selector", "value": css})
        self.request("POST", f"/session/{self.id}/element/{next(iter(element.values()))}/click", {})

    def browser_pid(self):
        """The browser the driver started (its one child)."""
        for _ in range(100):
            children = children_of().get(self.driver.pid, [])
            if children:
                return children[0]
            time.sleep(0.05)
        fail("the driver started no browser")

    def wait_until(self, script, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if self.execute(script):
                    return
            except SystemExit:
                pass  # the page is still being replaced
            time.sleep(0.1)
        fail(f"the page never got to: {script}")

    def stop(self):
        try:
            if getattr(self, "id", None):
                self.request("DELETE", f"/session/{self.id}")
        except SystemExit:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()


# --- the launcher's homes ------------------------------------------------------------------------

def browser_env(display, home=None):
    env = dict(os.environ)
    for name in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "LOCALAPPDATA"):
        env.pop(name, None)
    env["DISPLAY"] = display
    env.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")
    if os.getuid() == 0:
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    if home:
        folders = {"HOME": "home", "XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "data",
                   "XDG_CACHE_HOME": "cache", "XDG_RUNTIME_DIR": "runtime"}
        for name, folder in folders.items():
            path = os.path.join(home, folder)
            os.makedirs(path, exist_ok=True)
            env[name] = path
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        env["GTA_SA_PATH"] = ""
    return env


def install_sample_game(home, sample):
    """Unpacks the sample's package of its first preset into the home's game folder and records it
    as installed, as a finished first install leaves it. Answers the folder."""
    preset = sample["presets"][0]
    package_path = preset["package"]["url"].split(sample["contentServerUrl"], 1)[1].lstrip("/")
    folder = os.path.join(home, "Games")
    with zipfile.ZipFile(os.path.join(sample["documentRoot"], package_path)) as package:
        package.extractall(folder)
    os.chmod(os.path.join(folder, "gta_sa.exe"), 0o755)
    config = os.path.join(home, "config", "com.launcher.orlek")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "local-game-state.json"), "w") as out:
        json.dump({"installedVersion": sample["version"], "installedPath": folder, "sampCachePath": None,
                   "selectedPackageId": None, "selectedGraphicsPreset": preset["id"], "status": "installed"}, out)
    return folder


# --- the runs ------------------------------------------------------------------------------------

def launcher_round(options, display, sample, work, index):
    """One launcher session through the four states: answers (start-up seconds, {state: Reading})."""
    home = os.path.join(work, f"launcher-home-{index}")
    shutil.rmtree(home, ignore_errors=True)
    env = browser_env(display.name, home)
    readings = {}
    with open(os.path.join(work, f"launcher-{index}.log"), "ab") as log:
        session = Session(os.path.abspath(options.launcher), ["--automation"], env, log)
        try:
            launcher = session.browser_pid()
            session.wait_until(f"return location.href.startsWith('{APP_ORIGIN}')")
            painted = session.execute_async(first_frame_script(MAIN_VIEW_READY)) / 1000
            startup = painted - session.started
            settle(options)
            readings["not installed"] = read_rest(launcher, options.seconds)
        finally:
            session.stop()

        folder = install_sample_game(home, sample)
        session = Session(os.path.abspath(options.launcher), ["--automation"], env, log)
        game = None
        try:
            launcher = session.browser_pid()
            session.wait_until(f"return location.href.startsWith('{APP_ORIGIN}')")
            session.wait_until("return document.body.innerText.includes('Vào game')")
            settle(options)
            readings["installed"] = read_rest(launcher, options.seconds)

            game = subprocess.Popen([os.path.join(folder, "gta_sa.exe")], cwd=folder,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            session.wait_until("return document.body.innerText.includes('Game đang chạy')", 30)
            settle(options)
            readings["game running"] = read_rest(launcher, options.seconds)

            session.click('[aria-label="Minimize"]')
            time.sleep(1)
            if session.execute("return document.visibilityState") != "hidden":
                # No window manager on this display: do what its iconify does, unmap the window.
                for window in subprocess.run(["xdotool", "search", "--pid", str(launcher)], env=env,
                                             capture_output=True, text=True).stdout.split():
                    subprocess.run(["xdotool", "windowunmap", window], env=env, capture_output=True)
                session.wait_until("return document.visibilityState === 'hidden'", 10)
            settle(options)
            readings["minimised"] = read_rest(launcher, options.seconds)
        finally:
            if game is not None:
                game.terminate()
                game.wait()
            session.stop()
    return startup, readings


def bare_round(options, display, page, work, index):
    """One MiniBrowser session on the static page: answers (start-up seconds, Reading)."""
    home = os.path.join(work, f"bare-home-{index}")
    shutil.rmtree(home, ignore_errors=True)
    with open(os.path.join(work, f"bare-{index}.log"), "ab") as log:
        session = Session(options.mini_browser, ["--automation"], browser_env(display.name, home), log)
        try:
            browser = session.browser_pid()
            session.navigate("file://" + page)
            painted = session.execute_async(first_frame_script(PAGE_READY)) / 1000
            startup = painted - session.started
            settle(options)
            return startup, read_rest(browser, options.seconds)
        finally:
            session.stop()


def settle(options):
    """Lets the last change finish (a transition, a late image) before the window of rest starts."""
    time.sleep(options.settle)


def load_line(label):
    one, five, _ = os.getloadavg()
    return f"load average {label}: {one:.1f} (1 min), {five:.1f} (5 min) on {os.cpu_count()} cores"


def verdict(met):
    return "met" if met else "NOT met"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=2, help="launcher and bare-window rounds, alternated (default 2)")
    parser.add_argument("--seconds", type=float, default=60, help="length of each window of rest (default 60)")
    parser.add_argument("--settle", type=float, default=3, help="seconds before each window of rest (default 3)")
    parser.add_argument("--build", default=os.path.join(common.REPO, "build"),
                        help="the launcher's build folder, with its sample content (default build/)")
    parser.add_argument("--mini-browser", help="the bare WebKitGTK window (default: Debian's MiniBrowser)")
    parser.add_argument("--details", action="store_true", help="also print each process's ticks and memory")
    options = parser.parse_args()
    options.build = os.path.abspath(options.build)
    options.launcher = os.path.join(options.build, "orlek-launcher")
    options.mini_browser = options.mini_browser or next((p for p in MINI_BROWSER_PLACES if os.access(p, os.X_OK)), None)
    if not os.access(options.launcher, os.X_OK):
        fail(f"no launcher at {options.launcher}: build it first (scripts/build)")
    if not options.mini_browser:
        fail("no MiniBrowser: install libwebkit2gtk-4.1-0 (scripts/setup does), or name one with --mini-browser")
    for tool in ("Xvfb", "WebKitWebDriver", "xdotool"):
        if shutil.which(tool) is None:
            fail(f"needs {tool}: run scripts/setup")

    print(load_line("at the start"), flush=True)
    server_env = dict(os.environ, ORLEK_BUILD_DIR=options.build)
    sample_server = os.path.join(common.REPO, "scripts", "sample-server")
    was_running = subprocess.run([sample_server, "status"], env=server_env, capture_output=True).returncode == 0
    subprocess.run([sample_server, "start"], env=server_env, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(options.build, "sample", "sample-index.json")) as index:
        sample = json.load(index)

    launcher_runs, bare_runs = [], []
    display = Display()
    work = tempfile.mkdtemp(prefix="orlek-bench-idle-")
    try:
        page = os.path.join(work, "static.html")
        with open(page, "w") as out:
            out.write(STATIC_PAGE)
        for index in range(options.rounds):
            # Alternate which side goes first, so neither always follows the other's load.
            sides = [("launcher", launcher_round), ("bare", bare_round)]
            for side, run in sides if index % 2 == 0 else sides[::-1]:
                print(f"round {index + 1}: {side} ...", flush=True)
                if side == "launcher":
                    launcher_runs.append(run(options, display, sample, work, index))
                else:
                    bare_runs.append(run(options, display, page, work, index))
                print(f"  {load_line('now')}", flush=True)
    finally:
        display.stop()
        if not was_running:
            subprocess.run([sample_server, "stop"], env=server_env, stdout=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)

    report(options, launcher_runs, bare_runs)
    print(load_line("at the end"))


def report(options, launcher_runs, bare_runs):
    bare_memory = statistics.median(reading.resident_mib for _, reading in bare_runs)
    bare_cpu = [reading.percent for _, reading in bare_runs]
    print(f"\n{options.rounds} rounds, {options.seconds:.0f} s of rest per state; Skia CPU painting "
          f"(WEBKIT_SKIA_ENABLE_CPU_RENDERING={os.environ.get('WEBKIT_SKIA_ENABLE_CPU_RENDERING', '1')})")
    print(f"{'state':<16} {'CPU % of a core (rounds)':<28} {'median':>7} {'resident MiB':>13} {'x bare':>7}  goal")
    all_met = True
    for state in ("not installed", "installed", "game running", "minimised"):
        readings = [run[1][state] for run in launcher_runs]
        percents = [reading.percent for reading in readings]
        memory = statistics.median(reading.resident_mib for reading in readings)
        limit = MINIMISED_GOAL if state == "minimised" else REST_GOAL
        cpu_met = statistics.median(percents) <= limit
        memory_met = memory <= MEMORY_GOAL * bare_memory
        all_met &= cpu_met and memory_met
        print(f"{state:<16} {' '.join(f'{p:.2f}' for p in percents):<28} {statistics.median(percents):>7.2f} "
              f"{memory:>13.0f} {memory / bare_memory:>7.2f}  CPU <= {limit} %: {verdict(cpu_met)}; "
              f"memory <= {MEMORY_GOAL}x: {verdict(memory_met)}")
        if options.details:
            for reading in readings:
                print("    " + ", ".join(f"{name} {ticks} ticks {reading.resident_by_process.get(name, 0) // 1024} MiB"
                                         for name, ticks in sorted(reading.ticks_by_process.items())))
    print(f"{'bare window':<16} {' '.join(f'{p:.2f}' for p in bare_cpu):<28} {statistics.median(bare_cpu):>7.2f} "
          f"{bare_memory:>13.0f} {1:>7.2f}")
    if options.details:
        for _, reading in bare_runs:
            print("    " + ", ".join(f"{name} {ticks} ticks {reading.resident_by_process.get(name, 0) // 1024} MiB"
                                     for name, ticks in sorted(reading.ticks_by_process.items())))
    startups = [startup for startup, _ in launcher_runs]
    bare_startups = [startup for startup, _ in bare_runs]
    print(f"\nstart-up to the first frame: launcher (main view, manifest loaded, the splash's 2 s included) "
          f"{statistics.median(startups):.2f} s (rounds {' '.join(f'{s:.2f}' for s in startups)}); "
          f"bare window {statistics.median(bare_startups):.2f} s (rounds {' '.join(f'{s:.2f}' for s in bare_startups)})")
    print(f"all goals: {verdict(all_met)}")


if __name__ == "__main__":
    main()
