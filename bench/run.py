#!/usr/bin/env python3
"""Times ren beside its peers on series of N files, with hyperfine.

    python3 bench/run.py [--build build] [--sizes 1000 10000 100000] [--runs 10]
                         [--tmpfs-size 50000] [--tmpfs-runs 30]
                         [--two-step-size 2000] [--two-step-runs 60]
                         [--sshfs-size 300] [--sshfs-runs 12]

Every contender renames .1.txt ... .N.txt to .1.in ... .N.in in the same
scratch directory (one file system for all), rebuilt before every timed run:

  ren          the program, its answers fed on standard input
  floor        bench/rename_floor: only a loop of renameat2(RENAME_NOREPLACE)
  rename.ul    util-linux rename, one process, no command per file
  mv -n loop   a shell loop, one process per file (at the smallest N only)
  ren.exe      the Windows build under Wine, one interpreter per file (a small
               N of its own, where the cross-built program and Wine are there)

and, where the bench runs as root, three legs of their own on file systems
that tests/file_systems.sh mounts in a mount namespace of its own, pinned to
one CPU: ren beside the floor on tmpfs, where a rename costs so little that
the program's own work shows; on a FUSE file system that refuses
RENAME_NOREPLACE (bindfs); and on a remote folder (sshfs over a local sshd),
where each name has an inode number of its own, so that ren reads both
names' bytes to tell that they are one file:

  ren          which renames there in checked steps: a link, the old name
               moved aside, both names' status read, the name set aside
               removed, with signals held back meanwhile
  floor        bench/rename_floor --two-step: only a loop of those calls
  link+unlink  bench/rename_floor --link-unlink: only a loop of a link and an
               unlink, all a two-step rename took before it checked anything
  floor by contents
               on sshfs, bench/rename_floor --two-step-by-contents: only a
               loop of those calls and the reads of both names' bytes

Prints median time, ratio to the floor and time per file, ren's peak
resident memory (from GNU time), the instructions ren and the floor execute
per file (counted by valgrind's callgrind, on 20,000 files, where valgrind
is installed: a figure that the machine's noise does not move), and whether
ren meets its targets.
"""

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

WINE_SIZE = 20
INSTRUCTION_SIZE = 20000
# The targets ren is judged on.
FLOOR_TARGET = 1.10         # times the floor's time, on disk, at 10,000 files and more
FLATNESS_TARGET = 1.1       # times the floor's own flatness of time per file across the sizes
MEMORY_TARGET_MIB = 8       # peak resident memory
INSTRUCTION_TARGET = 1.2    # times the floor's instructions per file
TMPFS_TARGET = 1.03         # times the floor's time on tmpfs
TWO_STEP_TARGET = 1.05      # times a bare loop of the two-step way's calls on bindfs
# Each leg's runs are made in rounds of alternating order, so that a drift of
# the disk or of FUSE over the leg falls on all contenders alike; on the
# mounted file systems the more rounds, since FUSE round trips drift the more.
ROUNDS = 5
MOUNTED_ROUNDS = 6
FILE_SYSTEMS_SCRIPT = Path(__file__).resolve().parent.parent / "tests" / "file_systems.sh"


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the CMake build directory (default: build)")
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000])
    parser.add_argument("--runs", type=int, default=10,
                        help=f"timed runs per contender and size, in {ROUNDS} rounds (default: 10)")
    parser.add_argument("--tmpfs-size", type=int, default=50000, help="files in the tmpfs leg (default: 50000)")
    parser.add_argument("--tmpfs-runs", type=int, default=30,
                        help=f"timed runs per contender in the tmpfs leg, in {MOUNTED_ROUNDS} rounds (default: 30)")
    parser.add_argument("--two-step-size", type=int, default=2000,
                        help="files in the two-step leg, where each costs FUSE round trips (default: 2000)")
    parser.add_argument("--two-step-runs", type=int, default=60,
                        help=f"timed runs per contender in the two-step leg, in {MOUNTED_ROUNDS} rounds (default: 60)")
    parser.add_argument("--sshfs-size", type=int, default=300,
                        help="files in the sshfs leg, where each costs SFTP round trips (default: 300)")
    parser.add_argument("--sshfs-runs", type=int, default=12,
                        help=f"timed runs per contender in the sshfs leg, in {MOUNTED_ROUNDS} rounds (default: 12)")
    options = parser.parse_args()
    # Each round runs every contender the same number of times.
    if options.runs < ROUNDS or options.runs % ROUNDS:
        parser.error(f"--runs takes a multiple of {ROUNDS}, the rounds each leg is run in")
    for name in ("tmpfs_runs", "two_step_runs", "sshfs_runs"):
        runs = getattr(options, name)
        if runs < MOUNTED_ROUNDS or runs % MOUNTED_ROUNDS:
            parser.error(f"--{name.replace('_', '-')} takes a multiple of {MOUNTED_ROUNDS}")
    return options


def require(path, hint):
    if not Path(path).exists() and shutil.which(str(path)) is None:
        sys.exit(f"bench: {path} not found: {hint}")
    return str(Path(path).resolve()) if Path(path).exists() else str(path)


@dataclass(frozen=True)
class Place:
    """Where a leg's series lies, and the command prefix that reaches it: none
    on this machine's own file system, nsenter into the mount namespace of
    tests/file_systems.sh for the mounted ones."""
    workdir: Path
    enter: tuple = ()

    def shell(self, command, **options):
        return subprocess.run([*self.enter, "sh", "-c", command], check=True, **options)


class MountedFileSystems:
    """The file systems of tests/file_systems.sh, mounted in a mount namespace
    of their own for as long as the with-block runs."""

    def __init__(self, scratch, pin):
        self.state = scratch / "file-systems"
        self.pin = pin

    def __enter__(self):
        subprocess.run([*self.pin, "sh", str(FILE_SYSTEMS_SCRIPT), "start", str(self.state)], check=True,
                       stdout=subprocess.DEVNULL)
        return self

    def __exit__(self, *exception):
        subprocess.run(["sh", str(FILE_SYSTEMS_SCRIPT), "stop", str(self.state)], check=True)

    def place(self, name):
        """Where to work on file system name, or None; unavailable() then says why."""
        path = self.state / f"{name}.root"
        if not path.exists():
            return None
        pid = (self.state / "namespace-pid").read_text().strip()
        return Place(Path(path.read_text().strip()) / "series", ("nsenter", f"--mount=/proc/{pid}/ns/mnt", *self.pin))

    def unavailable(self, name):
        for path in (self.state / "unavailable", self.state / f"{name}.unavailable"):
            if path.exists():
                return path.read_text().strip()
        return "not mounted"


class Bench:
    """The programs under test, and the commands that run them on a series."""

    def __init__(self, build):
        self.ren = require(build / "ren", "build the project first")
        self.floor = require(build / "bench" / "rename_floor", "build the project first")
        self.make_series = require(build / "bench" / "make_series", "build the project first")
        require("hyperfine", "apt-get install hyperfine")
        require("rename.ul", "apt-get install util-linux")
        self.time_command = require("/usr/bin/time", "apt-get install time")
        windows = build / "windows" / "ren.exe"
        wrapper = build / "with-wine-environment"
        self.wine = [str(wrapper.resolve()), "wine", str(windows.resolve())] \
            if windows.exists() and wrapper.exists() and shutil.which("wine") else None
        self.scratch = Path(tempfile.mkdtemp(prefix="ren-bench-"))
        self.home = Place(self.scratch / "series")

    def answers(self, size):
        path = self.scratch / f"answers-{size}"
        path.write_bytes(f"1\n{size}\n".encode())
        return path

    def ren_command(self, size):
        return f"{shlex.quote(self.ren)} < {shlex.quote(str(self.answers(size)))} > /dev/null"

    def floor_command(self, size, way=""):
        return shlex.join([self.floor, *([way] if way else []), str(size)])

    def prepare_command(self, place, size):
        work = shlex.quote(str(place.workdir))
        return f"rm -rf {work} && mkdir {work} && cd {work} && {shlex.quote(self.make_series)} {size}"

    def disk_contenders(self, size, smallest):
        commands = {"ren": self.ren_command(size), "floor": self.floor_command(size),
                    "rename.ul": "rename.ul -o .txt .in .*.txt"}
        if smallest:
            commands["mv -n loop"] = (f"i=1; while [ $i -le {size} ]; do mv -n .$i.txt .$i.in; "
                                      f"i=$((i + 1)); done")
        return commands

    def wine_contenders(self, size):
        answers = shlex.quote(str(self.answers(size)))
        return {"ren": self.ren_command(size), "floor": self.floor_command(size),
                "ren.exe (Wine)": f"{shlex.join(self.wine)} < {answers} > /dev/null"}

    def tmpfs_contenders(self, size):
        return {"ren": self.ren_command(size), "floor": self.floor_command(size)}

    def two_step_contenders(self, size):
        return {"ren": self.ren_command(size), "floor": self.floor_command(size, "--two-step"),
                "link+unlink": self.floor_command(size, "--link-unlink")}

    def by_contents_contenders(self, size):
        return {"ren": self.ren_command(size), "floor": self.floor_command(size, "--two-step"),
                "floor by contents": self.floor_command(size, "--two-step-by-contents")}

    def check_renames(self, place, name, command, size):
        """Runs a contender once, untimed, and checks that it renamed the whole series."""
        place.shell(self.prepare_command(place, size))
        place.shell(f"cd {shlex.quote(str(place.workdir))} && {command}", stderr=subprocess.DEVNULL)
        names = place.shell(f"ls -A {shlex.quote(str(place.workdir))}", capture_output=True, text=True).stdout
        left = sum(1 for entry in names.split() if entry.endswith(".txt"))
        if left:
            sys.exit(f"bench: {name} left {left} of {size} files unrenamed")

    def time(self, place, size, commands, runs, rounds):
        """The median time of each command over `runs` runs (a whole number
        of `rounds`), in `rounds` calls of hyperfine that take the commands
        in turns of order."""
        for name, command in commands.items():
            self.check_renames(place, name, command, size)
        export = self.scratch / f"times-{size}.json"
        work = shlex.quote(str(place.workdir))
        times = {name: [] for name in commands}
        for turn in range(rounds):
            arguments = ["hyperfine", "--style", "basic", "--runs", str(runs // rounds),
                         "--prepare", self.prepare_command(place, size), "--export-json", str(export)]
            names = list(commands) if turn % 2 == 0 else list(reversed(commands))
            for name in names:
                arguments += ["--command-name", name, f"cd {work} && {commands[name]}"]
            subprocess.run([*place.enter, *arguments], check=True, stdout=sys.stderr)
            for result in json.loads(export.read_text())["results"]:
                times[result["command"]] += result["times"]
        return {name: statistics.median(samples) for name, samples in times.items()}

    def peak_memory_kib(self, size):
        """Runs ren once on a series of `size` under GNU time and returns its
        peak resident set, in KiB.

        GNU time, a small C program, forks and execs the command itself, so
        the figure is the command's own; a child forked from Python would
        carry the interpreter's resident set into it."""
        self.home.shell(self.prepare_command(self.home, size))
        with open(self.answers(size), "rb") as stdin:
            result = subprocess.run([self.time_command, "--format", "%M", self.ren], cwd=self.home.workdir,
                                    stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True,
                                    text=True)
        return int(result.stderr.strip().splitlines()[-1])

    def instructions_per_file(self, size):
        """The instructions that ren and the floor execute per file on a
        series of `size`, counted by callgrind: a figure that the machine's
        noise does not move. None where valgrind is not installed."""
        if shutil.which("valgrind") is None:
            return None
        counts = {}
        for name, command in (("ren", [self.ren]), ("floor", [self.floor, str(size)])):
            self.home.shell(self.prepare_command(self.home, size))
            with open(self.answers(size), "rb") as answers:
                result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *command],
                                        cwd=self.home.workdir, stdin=answers, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, check=True)
            collected = [line for line in result.stderr.splitlines() if "Collected :" in line]
            counts[name] = int(collected[-1].split(":")[-1]) / size
        return counts


@dataclass
class Results:
    """What the benchmark measured: the medians by leg, size and contender;
    a mounted leg's reason where it could not run."""
    disk: dict = field(default_factory=dict)         # size -> contender -> median seconds
    wine: dict = None                                # contender -> median seconds, at WINE_SIZE
    memory_kib: dict = field(default_factory=dict)   # size -> ren's peak resident set
    instructions: dict = None                        # contender -> instructions per file
    mounted: dict = field(default_factory=dict)      # "tmpfs", "bindfs" or "sshfs" -> medians, or why left out


def mounted_legs(bench, options):
    """Times ren beside its floor on tmpfs, beside its two-step floor on
    bindfs, and on sshfs beside its two-step floor with and without the reads
    of both names' bytes. Returns, for "tmpfs", "bindfs" and "sshfs", the
    medians by contender, or the reason why the leg could not run.

    The contenders, hyperfine and the FUSE daemon all run on one CPU: on
    tmpfs a rename costs little more than the program's own work, which a
    move between CPUs would blur; across CPUs a FUSE round trip costs four
    times as much and varies by half."""
    pin = ["taskset", "--cpu-list", str(max(os.sched_getaffinity(0)))]
    legs = {
        "tmpfs": (options.tmpfs_size, options.tmpfs_runs, bench.tmpfs_contenders(options.tmpfs_size)),
        "bindfs": (options.two_step_size, options.two_step_runs, bench.two_step_contenders(options.two_step_size)),
        "sshfs": (options.sshfs_size, options.sshfs_runs, bench.by_contents_contenders(options.sshfs_size)),
    }
    results = {}
    with MountedFileSystems(bench.scratch, pin) as file_systems:
        for name, (size, runs, commands) in legs.items():
            place = file_systems.place(name)
            if place is None:
                results[name] = file_systems.unavailable(name)
                continue
            try:
                results[name] = bench.time(place, size, commands, runs, MOUNTED_ROUNDS)
            finally:
                place.shell(f"rm -rf {shlex.quote(str(place.workdir))}")
    return results


def measure(bench, options):
    results = Results()
    sizes = sorted(options.sizes)
    for size in sizes:
        results.disk[size] = bench.time(bench.home, size, bench.disk_contenders(size, size == sizes[0]), options.runs,
                                        ROUNDS)
        results.memory_kib[size] = bench.peak_memory_kib(size)
    if bench.wine:
        results.wine = bench.time(bench.home, WINE_SIZE, bench.wine_contenders(WINE_SIZE), ROUNDS, ROUNDS)
    results.instructions = bench.instructions_per_file(INSTRUCTION_SIZE)
    results.mounted = mounted_legs(bench, options)
    return results


def report(results, options):
    sizes = sorted(results.disk)
    rows = []  # contender, files, median, the floor's median beside it
    for size, medians in results.disk.items():
        rows += [(name, size, median, medians["floor"]) for name, median in medians.items()]
    if results.wine:
        rows += [(name, WINE_SIZE, median, results.wine["floor"]) for name, median in results.wine.items()]
    for leg, size, label in (("tmpfs", options.tmpfs_size, "tmpfs"),
                             ("bindfs", options.two_step_size, "bindfs, two steps"),
                             ("sshfs", options.sshfs_size, "sshfs, two steps")):
        medians = results.mounted[leg]
        if isinstance(medians, dict):
            rows += [(f"{name} ({label})", size, median, medians["floor"]) for name, median in medians.items()]
    print()
    print("| contender | files | median | vs floor | per file |")
    print("|---|---:|---:|---:|---:|")
    for name, size, median, floor in rows:
        print(f"| {name} | {size:,} | {median * 1e3:.1f} ms | {median / floor:.2f}x | {median / size * 1e6:.2f} µs |")
    print()
    print("ren peak resident memory: " +
          ", ".join(f"{results.memory_kib[size] / 1024:.1f} MiB at {size:,}" for size in sizes))
    instructions = results.instructions
    if instructions:
        print(f"instructions per file at {INSTRUCTION_SIZE:,} files (callgrind): ren {instructions['ren']:,.0f}, "
              f"floor {instructions['floor']:,.0f}")

    print()
    print("targets:")
    checks = []
    for size in sizes:
        if size >= 10000:
            ratio = results.disk[size]["ren"] / results.disk[size]["floor"]
            checks.append((f"ren within {FLOOR_TARGET:.2f}x of the floor at {size:,} files", ratio <= FLOOR_TARGET,
                           f"{ratio:.2f}x"))
    # Judged against the floor's own flatness: the disk's drift moves both.
    ren_per_file = [results.disk[size]["ren"] / size for size in sizes]
    floor_per_file = [results.disk[size]["floor"] / size for size in sizes]
    flatness = max(ren_per_file) / min(ren_per_file)
    floor_flatness = max(floor_per_file) / min(floor_per_file)
    checks.append((f"ren time per file from {sizes[0]:,} to {sizes[-1]:,} as flat as the floor's, within "
                   f"{FLATNESS_TARGET:.1f}x", flatness <= FLATNESS_TARGET * floor_flatness,
                   f"{flatness:.2f}x against the floor's {floor_flatness:.2f}x: "
                   f"{flatness / floor_flatness:.2f}x"))
    peak = max(results.memory_kib.values()) / 1024
    checks.append((f"ren peak memory under {MEMORY_TARGET_MIB} MiB", peak < MEMORY_TARGET_MIB, f"{peak:.1f} MiB"))
    if instructions:
        instruction_ratio = instructions["ren"] / instructions["floor"]
        checks.append((f"ren's instructions per file within {INSTRUCTION_TARGET:.1f}x of the floor's at "
                       f"{INSTRUCTION_SIZE:,} files", instruction_ratio <= INSTRUCTION_TARGET,
                       f"{instruction_ratio:.2f}x"))
    else:
        print("  instruction counts left out: valgrind not found (apt-get install valgrind)")
    tmpfs = results.mounted["tmpfs"]
    if isinstance(tmpfs, dict):
        tmpfs_ratio = tmpfs["ren"] / tmpfs["floor"]
        checks.append((f"ren within {TMPFS_TARGET:.2f}x of the floor on tmpfs at {options.tmpfs_size:,} files",
                       tmpfs_ratio <= TMPFS_TARGET, f"{tmpfs_ratio:.2f}x"))
    else:
        print(f"  tmpfs leg left out: {tmpfs}")
    two_step = results.mounted["bindfs"]
    if isinstance(two_step, dict):
        two_step_ratio = two_step["ren"] / two_step["floor"]
        checks.append((f"ren within {TWO_STEP_TARGET:.2f}x of a bare loop of the same calls on bindfs at "
                       f"{options.two_step_size:,} files", two_step_ratio <= TWO_STEP_TARGET,
                       f"{two_step_ratio:.2f}x (the link+unlink loop's: "
                       f"{two_step['link+unlink'] / two_step['floor']:.2f}x)"))
    else:
        print(f"  two-step leg left out: {two_step}")
    for text, met, figure in checks:
        print(f"  {'met   ' if met else 'MISSED'} {text}: {figure}")

    by_contents = results.mounted["sshfs"]
    if isinstance(by_contents, dict):
        print()
        print(f"on sshfs, reading both names' bytes costs {by_contents['floor by contents'] / by_contents['floor']:.2f}x "
              f"the bare two-step loop; ren is at {by_contents['ren'] / by_contents['floor by contents']:.2f}x the "
              f"loop with the reads")
    else:
        print(f"  sshfs leg left out: {by_contents}")


def main():
    options = parse_arguments()
    bench = Bench(Path(options.build))
    try:
        results = measure(bench, options)
    finally:
        shutil.rmtree(bench.scratch, ignore_errors=True)
    report(results, options)


if __name__ == "__main__":
    main()
