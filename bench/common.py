"""What every benchmark of bench/ shares: the drivers' build, timing of whole processes, interleaved
rounds with medians, and a scratch folder that is removed at the end.

The drivers are built once into build-bench/ (RelWithDebInfo, the optimisation the launcher ships
with, and the project's own warning flags) and reused: a later run only rebuilds what changed.
"""

import argparse
import contextlib
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("ORLEK_BENCH_BUILD_DIR", os.path.join(REPO, "build-bench"))
MiB = 1024 * 1024
MIN_ROUNDS = 7


def arguments(description, extra=None):
    """The options every benchmark takes, plus the ones `extra(parser)` adds."""
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=MIN_ROUNDS,
                        help=f"interleaved rounds; goals count only with at least {MIN_ROUNDS} (default)")
    parser.add_argument("--drivers", metavar="DIR",
                        help="use the drivers already built in DIR instead of building build-bench/ "
                             "(for example a copy kept from an older commit)")
    parser.add_argument("--before", metavar="DIR",
                        help="also time the drivers in DIR (a copy of build-bench/bench kept from an older "
                             "commit) in the same rounds, for a before-and-after table")
    if extra:
        extra(parser)
    options = parser.parse_args()
    if options.rounds < 1:
        parser.error("--rounds must be at least 1")
    if options.rounds < MIN_ROUNDS:
        print(f"note: {options.rounds} rounds; a goal counts only with the median of {MIN_ROUNDS} or more")
    return options


def drivers(options, targets):
    """The folder of the driver executables, built (or brought up to date) unless --drivers names one."""
    require()
    if options.drivers:
        folder = os.path.abspath(options.drivers)
    else:
        if not os.path.exists(os.path.join(BUILD, "CMakeCache.txt")):
            print(f"configuring {BUILD} (once)", flush=True)
            subprocess.run(["cmake", "-S", REPO, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                            "-DORLEK_BUILD_TESTS=OFF", "-DORLEK_BUILD_BENCH=ON"],
                           check=True, stdout=subprocess.DEVNULL)
        # Four jobs at most: the machine is shared with other builds.
        subprocess.run(["cmake", "--build", BUILD, "-j", "4", "--target", *targets], check=True,
                       stdout=subprocess.DEVNULL)
        folder = os.path.join(BUILD, "bench")
    for target in targets:
        if not os.access(os.path.join(folder, target), os.X_OK):
            sys.exit(f"no driver {target} in {folder}")
    return folder


def require(*tools):
    missing = [tool for tool in ("/usr/bin/time", *tools) if shutil.which(tool) is None]
    if missing:
        sys.exit(f"needs {', '.join(missing)}: run bench/setup")


@contextlib.contextmanager
def scratch_folder(name):
    """A fresh folder under the system's temporary folder, removed afterwards whatever happens."""
    folder = tempfile.mkdtemp(prefix=f"orlek-bench-{name}-")
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class Run:
    """One timed process: wall seconds from start to exit, the peak resident memory of it and of
    every process it waited for, in KiB, and the CPU seconds (user and system) and voluntary context
    switches (waits: for the disk, the network, another thread) of all of them."""

    def __init__(self, seconds, peak_kib, returncode, stdout, stderr, cpu_seconds=0.0, switches=0):
        self.seconds = seconds
        self.peak_kib = peak_kib
        self.cpu_seconds = cpu_seconds
        self.switches = switches
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr


def timed(command, stdin=None, cwd=None, check=True):
    # GNU time reports the peak: a child forked from this interpreter would count the interpreter's own
    # resident set in its peak, while time's is a few hundred KiB. Its start costs every tool alike.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as peak:
        source = open(stdin, "rb") if stdin else subprocess.DEVNULL
        try:
            # The children's usage counts only processes waited for, so it grows by exactly this run's
            # (and GNU time's own, a millisecond or so for every tool alike).
            usage_before = resource.getrusage(resource.RUSAGE_CHILDREN)
            started = time.perf_counter()
            returncode = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", peak.name, *command],
                                         stdin=source, stdout=out, stderr=err, cwd=cwd)
            seconds = time.perf_counter() - started
            usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        finally:
            if stdin:
                source.close()
        out.seek(0)
        err.seek(0)
        peak_kib = int(peak.read().split()[-1])
        run = Run(seconds, peak_kib, returncode, out.read().decode(errors="replace"),
                  err.read().decode(errors="replace"),
                  cpu_seconds=(usage.ru_utime - usage_before.ru_utime) + (usage.ru_stime - usage_before.ru_stime),
                  switches=usage.ru_nvcsw - usage_before.ru_nvcsw)
    if check and run.returncode != 0:
        sys.exit(f"{' '.join(command[:3])} ... failed ({run.returncode}): {run.stderr.strip()[-2000:]}")
    return run


def empty_folders(*folders):
    """Each folder emptied (made when missing) and everything written so far synced to the disk: the
    state every timed run starts from, ours and the reference's alike. A copy left in place from an
    earlier round would change what the next program does (truncating a file instead of creating
    it), and dirty pages of the previous round would be written out during the next one."""
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    os.sync()


def interleaved(rounds, tools, before_each=None):
    """Runs every tool once per round, rotating their order from round to round so that none always
    follows the same neighbour, and answers {tool: [Run, ...]}. `tools` maps a name to a function that
    answers a Run; `before_each(name)` runs untimed before each."""
    names = list(tools)
    runs = {name: [] for name in names}
    for index in range(rounds):
        shift = index % len(names)
        for name in names[shift:] + names[:shift]:
            if before_each:
                before_each(name)
            runs[name].append(tools[name]())
    return runs


def median_seconds(runs):
    return statistics.median(run.seconds for run in runs)


def median_cpu_seconds(runs):
    return statistics.median(run.cpu_seconds for run in runs)


def peak_mib(runs):
    return max(run.peak_kib for run in runs) / 1024


class Table:
    """Rows of (layout, tool, median s, spread, peak MiB, ratios), printed at the end."""

    def __init__(self, ratio_names):
        self.ratio_names = ratio_names
        self.rows = []
        self.spreads = {}  # row index: per reference, the ratios of the rounds

    def add(self, layout, tool, runs, ratios=()):
        times = sorted(run.seconds for run in runs)
        self.rows.append((layout, tool, median_seconds(runs), times[0], times[-1], peak_mib(runs), list(ratios)))

    def add_against(self, layout, ours, references):
        """A row for our program with its ratio to each reference, then a row for each reference.
        ours: (label, runs); references: [(label, runs), ...]. Beside each ratio of medians stands the
        spread of the ratios within a round (ours / the reference of the same round), which says how
        far the machine's load moved the pair."""
        label, runs = ours
        self.add(layout, label, runs,
                 [median_seconds(runs) / median_seconds(reference) for _, reference in references])
        self.spreads[len(self.rows) - 1] = [round_ratios(runs, reference) for _, reference in references]
        for reference_label, reference in references:
            self.add(layout, reference_label, reference)

    def print(self):
        print()
        head = f"{'layout':<28} {'tool':<28} {'median s':>9} {'min s':>8} {'max s':>8} {'peak MiB':>9}"
        for name in self.ratio_names:
            head += f" {name:>16} {'rounds min-max':>15}"
        print(head)
        for index, (layout, tool, median, low, high, peak, ratios) in enumerate(self.rows):
            line = f"{layout:<28} {tool:<28} {median:>9.3f} {low:>8.3f} {high:>8.3f} {peak:>9.1f}"
            spreads = self.spreads.get(index, [])
            for position, ratio in enumerate(ratios):
                line += f" {ratio:>16.2f}" if ratio is not None else f" {'':>16}"
                if position < len(spreads):
                    line += f" {min(spreads[position]):>7.2f}-{max(spreads[position]):<7.2f}"
                else:
                    line += f" {'':>15}"
            print(line)


def round_ratios(runs, references):
    """ours / reference of each round, the two runs of a round taken at the same load."""
    return [run.seconds / reference.seconds for run, reference in zip(runs, references)]


def start_load():
    """The load as the run starts, printed (a median means little on a busy machine) and answered
    for load_note at the end."""
    started = os.getloadavg()
    print(f"machine: {os.cpu_count()} cores; load average (1 min) {started[0]:.1f} at the start", flush=True)
    return started


def load_note(started_load):
    """The machine's load over the run, for reading the medians with the right grain of salt."""
    ended = os.getloadavg()
    return (f"machine: {os.cpu_count()} cores; load average (1 min) {started_load[0]:.1f} at the start, "
            f"{ended[0]:.1f} at the end")
