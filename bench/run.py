#!/usr/bin/env python3
"""Times ren beside its peers on series of N files, with hyperfine.

    python3 bench/run.py [--build build] [--sizes 1000 10000 100000] [--runs 10]

Every contender renames .1.txt ... .N.txt to .1.in ... .N.in in the same
scratch directory (one file system for all), rebuilt before every timed run:

  ren          the program, its answers fed on standard input
  floor        bench/rename_floor: only a loop of renameat2(RENAME_NOREPLACE)
  rename.ul    util-linux rename, one process, no command per file
  mv -n loop   a shell loop, one process per file (at the smallest N only)
  ren.exe      the Windows build under Wine, one interpreter per file (a small
               N of its own, where the cross-built program and Wine are there)

Prints median time, ratio to the floor and time per file, ren's peak
resident memory (from GNU time), and whether ren meets its targets.
"""

import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

WINE_SIZE = 20


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the CMake build directory (default: build)")
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000])
    parser.add_argument("--runs", type=int, default=10, help="timed runs per contender and size")
    return parser.parse_args()


def require(path, hint):
    if not Path(path).exists() and shutil.which(str(path)) is None:
        sys.exit(f"bench: {path} not found: {hint}")
    return str(Path(path).resolve()) if Path(path).exists() else str(path)


def peak_memory_kib(time, command, workdir, answers):
    """Runs command once in workdir under GNU time and returns its peak resident set, in KiB.

    GNU time, a small C program, forks and execs the command itself, so the
    figure is the command's own; a child forked from Python would carry the
    interpreter's resident set into it."""
    with open(answers, "rb") as stdin:
        result = subprocess.run([time, "--format", "%M", *command], cwd=workdir, stdin=stdin,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True, text=True)
    return int(result.stderr.strip().splitlines()[-1])


class Bench:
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
        self.workdir = self.scratch / "series"

    def answers(self, size):
        path = self.scratch / f"answers-{size}"
        path.write_bytes(f"1\n{size}\n".encode())
        return path

    def prepare_command(self, size):
        work = shlex.quote(str(self.workdir))
        return f"rm -rf {work} && mkdir {work} && cd {work} && {shlex.quote(self.make_series)} {size}"

    def contenders(self, size, smallest, wine_only=False):
        answers = shlex.quote(str(self.answers(size)))
        ren = f"{shlex.quote(self.ren)} < {answers} > /dev/null"
        commands = {"ren": ren, "floor": f"{shlex.quote(self.floor)} {size}"}
        if wine_only:
            commands["ren.exe (Wine)"] = f"{shlex.join(self.wine)} < {answers} > /dev/null"
            return commands
        commands["rename.ul"] = "rename.ul -o .txt .in .*.txt"
        if smallest:
            commands["mv -n loop"] = (f"i=1; while [ $i -le {size} ]; do mv -n .$i.txt .$i.in; "
                                      f"i=$((i + 1)); done")
        return commands

    def check_renames(self, name, command, size):
        """Runs a contender once, untimed, and checks that it renamed the whole series."""
        subprocess.run(self.prepare_command(size), shell=True, check=True)
        subprocess.run(command, shell=True, cwd=self.workdir, check=True, stderr=subprocess.DEVNULL)
        left = sum(1 for entry in os.scandir(self.workdir) if entry.name.endswith(".txt"))
        if left:
            sys.exit(f"bench: {name} left {left} of {size} files unrenamed")

    def time(self, size, commands, runs):
        for name, command in commands.items():
            self.check_renames(name, command, size)
        export = self.scratch / f"times-{size}.json"
        work = shlex.quote(str(self.workdir))
        arguments = ["hyperfine", "--style", "basic", "--runs", str(runs), "--prepare", self.prepare_command(size),
                     "--export-json", str(export)]
        for name, command in commands.items():
            arguments += ["--command-name", name, f"cd {work} && {command}"]
        subprocess.run(arguments, check=True, stdout=sys.stderr)
        results = json.loads(export.read_text())["results"]
        return {result["command"]: result["median"] for result in results}


def main():
    options = parse_arguments()
    bench = Bench(Path(options.build))
    sizes = sorted(options.sizes)
    rows = []
    ren_per_file = {}
    floor_per_file = {}
    ratio = {}
    memory = {}
    try:
        plan = [(size, bench.contenders(size, size == sizes[0]), options.runs) for size in sizes]
        if bench.wine:
            plan.append((WINE_SIZE, bench.contenders(WINE_SIZE, False, wine_only=True), 3))
        for size, commands, runs in plan:
            medians = bench.time(size, commands, runs)
            floor = medians["floor"]
            for name, median in medians.items():
                rows.append((name, size, median, median / floor, median / size))
            if "ren.exe (Wine)" not in medians:
                ren_per_file[size] = medians["ren"] / size
                floor_per_file[size] = floor / size
                ratio[size] = medians["ren"] / floor
                subprocess.run(bench.prepare_command(size), shell=True, check=True)
                memory[size] = peak_memory_kib(bench.time_command, [bench.ren], bench.workdir,
                                               bench.answers(size))
    finally:
        shutil.rmtree(bench.scratch, ignore_errors=True)

    print()
    print("| contender | files | median | vs floor | per file |")
    print("|---|---:|---:|---:|---:|")
    for name, size, median, to_floor, per_file in rows:
        print(f"| {name} | {size:,} | {median * 1e3:.1f} ms | {to_floor:.2f}x | {per_file * 1e6:.2f} µs |")
    print()
    print("ren peak resident memory: " + ", ".join(f"{memory[size] / 1024:.1f} MiB at {size:,}" for size in sizes))

    print()
    print("targets:")
    checks = []
    for size in sizes:
        if size >= 10000:
            checks.append((f"ren within 1.10x of the floor at {size:,} files", ratio[size] <= 1.10,
                           f"{ratio[size]:.2f}x"))
    flatness = max(ren_per_file.values()) / min(ren_per_file.values())
    floor_flatness = max(floor_per_file.values()) / min(floor_per_file.values())
    checks.append((f"ren time per file flat within 1.3x from {sizes[0]:,} to {sizes[-1]:,}", flatness <= 1.3,
                   f"{flatness:.2f}x (the floor's: {floor_flatness:.2f}x)"))
    peak = max(memory.values()) / 1024
    checks.append(("ren peak memory under 8 MiB", peak < 8, f"{peak:.1f} MiB"))
    for text, met, figure in checks:
        print(f"  {'met   ' if met else 'MISSED'} {text}: {figure}")


if __name__ == "__main__":
    main()
