#!/usr/bin/env python3
"""Times ren beside its peers on series of N files, with hyperfine.

    python3 bench/run.py [--build build] [--sizes 1000 10000 100000] [--runs 10]
                         [--tmpfs-size 50000] [--tmpfs-runs 30]
                         [--two-step-size 2000] [--two-step-runs 60]
                         [--remote-size 60] [--remote-large-size 10] [--remote-runs 6]

Every contender renames .1.txt ... .N.txt to .1.in ... .N.in in the same
scratch directory (one file system for all), rebuilt before every timed run:

  ren          the program, its answers fed on standard input
  floor        bench/rename_floor: only a loop of renameat2(RENAME_NOREPLACE)
  rename.ul    util-linux rename, one process, no command per file
  mv -n loop   a shell loop, one process per file (at the smallest N only)
  ren.exe      the Windows build under Wine, one interpreter per file (a small
               N of its own, where the cross-built program and Wine are there)

and, where the bench runs as root, legs of their own on file systems that
tests/file_systems.sh mounts in a mount namespace of its own, pinned to one
CPU: ren beside the floor on tmpfs, where a rename costs so little that the
program's own work shows; on a FUSE file system that refuses
RENAME_NOREPLACE (bindfs); and on a remote folder, sshfs over a local sshd
whose SFTP server (bench/delayed_sftp.py) holds each request REMOTE_DELAY
seconds, as a network would, on small files and on 20 MB ones:

  ren          which renames there in checked steps: a link, the old name
               moved aside, a mark set through the new name and read through
               the name set aside, then undone, the name set aside removed,
               with signals held back meanwhile
  floor        bench/rename_floor --two-step: only a loop of those calls
  link+unlink  on bindfs, bench/rename_floor --link-unlink: only a loop of a
               link and an unlink, all a two-step rename took before it
               checked anything
  rename.ul    as on disk, which checks nothing

and, on the remote folder, the SFTP requests that each contender sends per
file, as the delaying server counts them, in one run each, also of

  floor by contents
               bench/rename_floor --two-step-by-contents: the loop that
               telling the same file by both names' bytes takes, as ren does
               where no mark can be set

Prints median time, ratio to the floor and time per file, ren's peak
resident memory (from GNU time), the instructions ren and the floor execute
per file (counted by valgrind's callgrind, on 20,000 files, where valgrind
is installed: a figure that the machine's noise does not move), and whether
ren meets its targets.
"""

import argparse
import dataclasses
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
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
REMOTE_TARGET = 1.05        # times a bare loop of the same calls on the remote folder
REMOTE_DELAY = 0.002        # seconds the remote folder's server holds each request
REMOTE_LARGE_BYTES = 20 * 1000 * 1000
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
    parser.add_argument("--remote-size", type=int, default=60,
                        help="small files in the remote leg, where each request waits (default: 60)")
    parser.add_argument("--remote-large-size", type=int, default=10,
                        help="20 MB files in the remote leg (default: 10)")
    parser.add_argument("--remote-runs", type=int, default=6,
                        help=f"timed runs per contender in each remote leg, in {MOUNTED_ROUNDS} rounds (default: 6)")
    options = parser.parse_args()
    # Each round runs every contender the same number of times.
    if options.runs < ROUNDS or options.runs % ROUNDS:
        parser.error(f"--runs takes a multiple of {ROUNDS}, the rounds each leg is run in")
    for name in ("tmpfs_runs", "two_step_runs", "remote_runs"):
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
    tests/file_systems.sh for the mounted ones; how large each file of the
    series is made (a few bytes where None); and whether the place is the
    remote folder whose server holds each request while a contender runs."""
    workdir: Path
    enter: tuple = ()
    file_bytes: int = None
    delayed: bool = False

    def shell(self, command, **options):
        return subprocess.run([*self.enter, "sh", "-c", command], check=True, **options)


class MountedFileSystems:
    """The file systems of tests/file_systems.sh, mounted in a mount namespace
    of their own for as long as the with-block runs."""

    def __init__(self, scratch, pin, slow_sftp_server):
        self.state = scratch / "file-systems"
        self.pin = pin
        self.slow_sftp_server = slow_sftp_server

    def __enter__(self):
        subprocess.run([*self.pin, "sh", str(FILE_SYSTEMS_SCRIPT), "start", str(self.state)], check=True,
                       stdout=subprocess.DEVNULL, env={**os.environ, "REN_SLOW_SFTP_SERVER": self.slow_sftp_server})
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
        # While this file exists, the remote folder's server holds each
        # request, and names it in the request log.
        self.delay_switch = self.scratch / "remote-delay-on"
        self.request_log = self.scratch / "remote-requests"
        delayed_sftp = Path(__file__).resolve().parent / "delayed_sftp.py"
        self.slow_sftp_server = shlex.join([sys.executable, str(delayed_sftp), str(REMOTE_DELAY),
                                            str(self.delay_switch), str(self.request_log)])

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
        series = shlex.join([self.make_series, str(size), *([str(place.file_bytes)] if place.file_bytes else [])])
        command = f"rm -rf {work} && mkdir {work} && cd {work} && {series}"
        if place.delayed:
            switch = shlex.quote(str(self.delay_switch))
            command = f"rm -f {switch} && {command} && touch {switch}"
        return command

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

    def remote_contenders(self, size):
        return {"ren": self.ren_command(size), "floor": self.floor_command(size, "--two-step"),
                "rename.ul": "rename.ul -o .txt .in .*.txt"}

    def by_contents_contender(self, size):
        return {"floor by contents": self.floor_command(size, "--two-step-by-contents")}

    def requests_per_file(self, place, commands, size):
        """The SFTP requests that each command sends per file, as the
        remote folder's server logs them, by type, and the time of that one
        run."""
        work = shlex.quote(str(place.workdir))
        requests = {}
        for name, command in commands.items():
            place.shell(self.prepare_command(place, size))
            self.request_log.write_text("")
            start = time.monotonic()
            place.shell(f"cd {work} && {command}", stderr=subprocess.DEVNULL)
            seconds = time.monotonic() - start
            types = self.request_log.read_text().split()
            requests[name] = ({kind: types.count(kind) / size for kind in sorted(set(types))}, seconds)
        return requests

    def check_renames(self, place, name, command, size):
        """Runs a contender once, untimed, and checks that it renamed the whole series."""
        place.shell(self.prepare_command(place, size))
        place.shell(f"cd {shlex.quote(str(place.workdir))} && {command}", stderr=subprocess.DEVNULL)
        names = place.shell(f"ls -A {shlex.quote(str(place.workdir))}", capture_output=True, text=True).stdout
        left = sum(1 for entry in names.split() if entry.endswith(".txt"))
        if left:
            sys.exit(f"bench: {name} left {left} of {size} files unrenamed")

    def time(self, place, size, commands, runs, rounds, warmup=0):
        """The median time of each command over `runs` runs (a whole number
        of `rounds`), in `rounds` calls of hyperfine that take the commands
        in turns of order, each after `warmup` untimed runs."""
        for name, command in commands.items():
            self.check_renames(place, name, command, size)
        export = self.scratch / f"times-{size}.json"
        work = shlex.quote(str(place.workdir))
        times = {name: [] for name in commands}
        for turn in range(rounds):
            arguments = ["hyperfine", "--style", "basic", "--runs", str(runs // rounds), "--warmup", str(warmup),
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
    mounted: dict = field(default_factory=dict)      # leg -> contender -> median seconds, or why left out
    requests: dict = field(default_factory=dict)     # remote leg -> contender -> request type -> per file


def mounted_legs(bench, options):
    """Times ren beside its floor on tmpfs, beside its two-step floor on
    bindfs, and on the remote folder beside its two-step floor, the loop that
    telling the same file by bytes takes, and rename.ul, on small files and
    on 20 MB ones. Returns the medians by contender for "tmpfs", "bindfs",
    "remote" and "remote, 20 MB", or the reason why a leg could not run; and
    for the remote legs, the requests per file by contender.

    The contenders, hyperfine and the FUSE daemon all run on one CPU: on
    tmpfs a rename costs little more than the program's own work, which a
    move between CPUs would blur; across CPUs a FUSE round trip costs four
    times as much and varies by half."""
    pin = ["taskset", "--cpu-list", str(max(os.sched_getaffinity(0)))]
    remote_size, remote_large_size = options.remote_size, options.remote_large_size
    legs = {  # leg: file system, files, runs, contenders, bytes per file
        "tmpfs": ("tmpfs", options.tmpfs_size, options.tmpfs_runs, bench.tmpfs_contenders(options.tmpfs_size), None),
        "bindfs": ("bindfs", options.two_step_size, options.two_step_runs,
                   bench.two_step_contenders(options.two_step_size), None),
        "remote": ("slow_sshfs", remote_size, options.remote_runs, bench.remote_contenders(remote_size), None),
        "remote, 20 MB": ("slow_sshfs", remote_large_size, options.remote_runs,
                          bench.remote_contenders(remote_large_size), REMOTE_LARGE_BYTES),
    }
    medians = {}
    requests = {}
    with MountedFileSystems(bench.scratch, pin, bench.slow_sftp_server) as file_systems:
        for leg, (file_system, size, runs, commands, file_bytes) in legs.items():
            place = file_systems.place(file_system)
            if place is None:
                medians[leg] = file_systems.unavailable(file_system)
                continue
            remote = file_system == "slow_sshfs"
            place = dataclasses.replace(place, file_bytes=file_bytes, delayed=remote)
            try:
                # On the remote folder a round's first timed run once took
                # 2.8x the others, charged to whichever contender came
                # first: each round there starts with an untimed run.
                medians[leg] = bench.time(place, size, commands, runs, MOUNTED_ROUNDS, warmup=1 if remote else 0)
                if remote:
                    # Telling the file by its bytes costs too much to time
                    # over and over at 20 MB a file: run once, and counted.
                    counted = {**commands, **bench.by_contents_contender(size)}
                    requests[leg] = bench.requests_per_file(place, counted, size)
            finally:
                place.shell(f"rm -rf {shlex.quote(str(place.workdir))}")
    return medians, requests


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
    results.mounted, results.requests = mounted_legs(bench, options)
    return results


def report(results, options):
    sizes = sorted(results.disk)
    rows = []  # contender, files, median, the floor's median beside it
    for size, medians in results.disk.items():
        rows += [(name, size, median, medians["floor"]) for name, median in medians.items()]
    if results.wine:
        rows += [(name, WINE_SIZE, median, results.wine["floor"]) for name, median in results.wine.items()]
    remote_legs = (("remote", options.remote_size), ("remote, 20 MB", options.remote_large_size))
    for leg, size, label in (("tmpfs", options.tmpfs_size, "tmpfs"),
                             ("bindfs", options.two_step_size, "bindfs, two steps"),
                             *((leg, size, f"{leg}, two steps") for leg, size in remote_legs)):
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
    mounted_targets = [  # leg, target, what ren is held to, what is said beside the ratio
        ("tmpfs", TMPFS_TARGET, f"the floor on tmpfs at {options.tmpfs_size:,} files",
         lambda medians: ""),
        ("bindfs", TWO_STEP_TARGET, f"a bare loop of the same calls on bindfs at {options.two_step_size:,} files",
         lambda medians: f" (the link+unlink loop's: {medians['link+unlink'] / medians['floor']:.2f}x)"),
        *((leg, REMOTE_TARGET, f"a bare loop of the same calls on the remote folder ({leg}) at {size:,} files",
           lambda medians: f"; ren takes {medians['ren'] / medians['rename.ul']:.2f}x the time of rename.ul, "
                           f"which checks nothing")
          for leg, size in remote_legs),
    ]
    for leg, target, what, beside in mounted_targets:
        medians = results.mounted[leg]
        if isinstance(medians, dict):
            ratio = medians["ren"] / medians["floor"]
            checks.append((f"ren within {target:.2f}x of {what}", ratio <= target, f"{ratio:.2f}x{beside(medians)}"))
        else:
            print(f"  {leg} leg left out: {medians}")
    for text, met, figure in checks:
        print(f"  {'met   ' if met else 'MISSED'} {text}: {figure}")

    for leg, requests in results.requests.items():
        size = dict(remote_legs)[leg]
        print()
        print(f"SFTP requests per file on the remote folder ({leg}, {size:,} files), each held "
              f"{REMOTE_DELAY * 1e3:.0f} ms, and the time per file of the run counted:")
        for name, (kinds, seconds) in requests.items():
            detail = ", ".join(f"{kind} {count:.2f}" for kind, count in kinds.items())
            print(f"  {name}: {sum(kinds.values()):.2f} ({detail}); {seconds / size * 1e3:.1f} ms")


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
