#!/usr/bin/env python3
"""Measures the suite by small faults made on purpose, one at a time.

Each mutant below changes one spot of the program or its interpreter (a
condition turned, a call dropped, a flag or an error number changed). For
each, a copy of the sources gets that change alone, is built, and the
chosen legs of the suite run on it. A mutant is caught where a case fails,
survives where every case passes, and is left out where it does not build.

Run by hand, as root on a machine that can mount the file-system legs; it
takes some 15 to 25 minutes with the default legs and three workers:

    python3 tests/mutants.py [--workers 3] [--jobs 5] [--legs LEG,...]
                             [--only N,...] [--list]

Nothing is changed in this checkout: each worker builds in a folder of its
own under the system's temporary directory, removed at the end.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent

DEFAULT_LEGS = "native,interpreter,bindfs,sshfs,exfat,rclone,xfs,small_ext4"

RENAMER = "compat/renamer.cpp"
ASIDE = "compat/aside_names.cpp"
SYSTEM = "compat/system.cpp"
LOCK = "compat/directory_lock.cpp"
SIGNALS = "compat/signals_held.cpp"
STDOUT = "compat/text_mode_stdout.cpp"
PROGRAM = "ren.cpp"

# (file, text found exactly once, what takes its place, what the fault is)
MUTANTS = [
    # Fresh status and the same file by number.
    (RENAMER, "AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC", "AT_STATX_FORCE_SYNC",
     "fresh status follows symbolic links"),
    (RENAMER, "AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC", "AT_SYMLINK_NOFOLLOW",
     "fresh status may come from a cache"),
    (RENAMER, "return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;",
     "return one.tv_sec == other.tv_sec;", "times compared in whole seconds"),
    (RENAMER, "return one.stx_size == other.stx_size && one.stx_mode == other.stx_mode &&",
     "return one.stx_mode == other.stx_mode &&", "sizes not compared"),
    (RENAMER, "return one.stx_size == other.stx_size && one.stx_mode == other.stx_mode &&",
     "return one.stx_size == other.stx_size &&", "modes not compared"),
    (RENAMER, "one.stx_ino == other.stx_ino && one.stx_nlink >= 2",
     "one.stx_nlink >= 2", "inode numbers not compared"),
    (RENAMER, "one.stx_nlink >= 2 && other.stx_nlink >= 2", "one.stx_nlink >= 1 && other.stx_nlink >= 1",
     "one link taken for a second name"),
    (RENAMER, "same_size_mode_and_mtime(one, other) && same_time(one.stx_ctime, other.stx_ctime);",
     "same_size_mode_and_mtime(one, other);", "change times not compared"),
    # The same file by contents.
    (RENAMER, "        if (one_size < 0 || other_size < 0) {\n            error = errno;\n            return false;",
     "        if (one_size < 0 || other_size < 0) {\n            return false;",
     "a read error not recorded"),
    (RENAMER, "        if (one_size != other_size ||\n", "        if (\n", "lengths of blocks not compared"),
    (RENAMER, "other_block.data(), static_cast<std::size_t>(one_size)) != 0) {",
     "other_block.data(), static_cast<std::size_t>(one_size)) == 0 && false) {", "bytes not compared"),
    (RENAMER, "    if (!one_descriptor.is_open()) {\n        one_read.error = errno;",
     "    if (!one_descriptor.is_open()) {", "an open that fails not recorded"),
    (RENAMER, "    if (!other_descriptor.is_open()) {\n        one_read.error = errno;\n    }\n", "",
     "an open of the other name that fails not recorded"),
    (RENAMER, "    one_read.dropped = std::move(one_descriptor);", "",
     "the dropped name's descriptor closed before its removal"),
    (RENAMER, "    if (!same_size_mode_and_mtime(one_status, other_status)) {\n        return false;\n    }\n", "",
     "contents compared whatever the size, mode and time"),
    (RENAMER, "return S_ISLNK(one_status.stx_mode) && same_link_target(one, other);",
     "return S_ISLNK(one_status.stx_mode);", "link targets not compared"),
    # The mark.
    (RENAMER, "own_check_value(name) % mark_span", "own_check_value(name) % 2",
     "few marks, shared by runs"),
    (RENAMER, "return time.tv_nsec == 0 && time.tv_sec >= first_mark && time.tv_sec < first_mark + mark_span;",
     "return false;", "a mark that a kill left taken for a real access time"),
    (RENAMER, "if (!S_ISREG(kept_status.stx_mode) || (user != 0 && kept_status.stx_uid != user)) {",
     "if (!S_ISREG(kept_status.stx_mode)) {", "another user's file marked"),
    (RENAMER, "const std::array<timespec, 2> with_mark{mark, modified};",
     "const std::array<timespec, 2> with_mark{mark, timespec{0, UTIME_NOW}};",
     "the mark changes the modification time"),
    (RENAMER, "aside_status.stx_atime.tv_sec == mark.tv_sec &&", "aside_status.stx_atime.tv_sec != mark.tv_sec &&",
     "a mark taken as shown where it is not"),
    (RENAMER, "    ::utimensat(AT_FDCWD, aside.c_str(), as_before.data(), AT_SYMLINK_NOFOLLOW);\n", "",
     "a shown mark not undone through the name set aside"),
    (RENAMER, "        ::utimensat(AT_FDCWD, kept, as_before.data(), AT_SYMLINK_NOFOLLOW);\n        return Mark::not_shown;",
     "        return Mark::not_shown;", "a mark not shown left on the file"),
    (RENAMER, "is_mark(kept_status.stx_atime) ? timespec{0, UTIME_NOW} : as_timespec(kept_status.stx_atime)",
     "as_timespec(kept_status.stx_atime)", "a mark that a kill left put back as it was"),
    (RENAMER, "mark_shows(aside, kept, kept_status) == Mark::shown", "mark_shows(aside, kept, kept_status) != Mark::not_set",
     "a mark not shown taken for the same file"),
    # Giving back, and dropping the old name.
    (RENAMER, "if (!(error == EEXIST && same_file_as_aside(aside, name, identity, aside_read))) {",
     "if (!same_file_as_aside(aside, name, identity, aside_read)) {", "any failed link checked as given back"),
    (RENAMER, "    // that meets it drops it.\n    ::unlink(aside.c_str());", "    // that meets it drops it.",
     "the name set aside kept once given back"),
    (RENAMER, "        if (error == ENOENT) {\n            return RenameOutcome::renamed();\n        }\n", "",
     "an old name that another run finished reported"),
    (RENAMER, "return ::unlink(aside.c_str()) == 0 ? RenameOutcome::renamed()",
     "return ::unlink(aside.c_str()) != 0 ? RenameOutcome::renamed()", "a failed removal reported as renamed"),
    (RENAMER, "        return RenameOutcome::other_kept_aside(error, aside);", "        return RenameOutcome::renamed();",
     "another file kept aside not reported"),
    (RENAMER, "return aside_read.error == 0 ? RenameOutcome::renamed() : RenameOutcome::both_names(aside_read.error, from);",
     "return RenameOutcome::renamed();", "a check that could not be made reported as renamed"),
    (RENAMER, "    if (known && same_file_as_aside(aside, to, to_status, identity, aside_read)) {",
     "    if (known) {", "the old name dropped unchecked"),
    # Leftovers.
    (RENAMER, "    if (aside == entry.d_name || entry.d_type == DT_DIR) {", "    if (entry.d_type == DT_DIR) {",
     "a leftover taken for another name of itself"),
    (RENAMER, "        return entry.d_ino == status.stx_ino;", "        return true;",
     "every entry checked as another name"),
    (RENAMER, "            same_file_as_aside(aside, entry->d_name, identity, aside_read)) {\n            return true;",
     "            same_file_as_aside(aside, entry->d_name, identity, aside_read)) {\n            return false;",
     "another name here never found"),
    (RENAMER, "if (aside && (locked ? !is_this_run(aside->run) : run_has_ended(aside->run))) {",
     "if (aside && !is_this_run(aside->run)) {", "a run at work told by the lock alone"),
    (RENAMER, "if (aside && (locked ? !is_this_run(aside->run) : run_has_ended(aside->run))) {",
     "if (aside) {", "this run's own names taken for leftovers"),
    (RENAMER, "S_ISDIR(status.stx_mode) ||\n            status.stx_uid != ::geteuid() ||",
     "S_ISDIR(status.stx_mode) ||\n            ", "another user's leftover finished"),
    (RENAMER, "fresh_status(leftover.aside.c_str(), status) || S_ISDIR(status.stx_mode) ||",
     "fresh_status(leftover.aside.c_str(), status) ||", "a directory taken for a leftover"),
    (RENAMER, "identity == FileIdentity::marks_numbers_or_contents || status.stx_nlink >= 2;",
     "status.stx_nlink >= 2;", "where each name has its own number, the link count trusted"),
    (RENAMER, "        ::unlink(leftover.aside.c_str());\n            continue;",
     "        continue;", "a leftover with another name kept, unsaid"),
    (RENAMER, "        search.error = errno;", "", "an unreadable directory not said"),
    (RENAMER, "        const SignalsHeld held;\n        struct statx status {};", "        struct statx status {};",
     "signals not held while a leftover is finished"),
    # A rename cut short.
    (RENAMER, "return std::strcmp(to, from) != 0 && same_file(from, to, identity, from_read);",
     "return same_file(from, to, identity, from_read);", "one name taken for its own second name"),
    (RENAMER, "    if (!is_second_name_of(to, from, identity, from_read)) {",
     "    if (is_second_name_of(to, from, identity, from_read)) {", "a second name refused, another file dropped"),
    (RENAMER, "        return RenameOutcome::refused(EEXIST);\n    }\n    const SignalsHeld held;",
     "        return RenameOutcome::refused(EEXIST);\n    }", "signals not held while a rename cut short is finished"),
    # The causes of a refused link.
    (RENAMER, "constexpr long fuse_magic = 0x65735546;", "constexpr long fuse_magic = 0x65735547;",
     "FUSE not told"),
    (RENAMER, "return errno == ENOENT && ::link(from, to) == 0;", "return false;",
     "a link that lost its source not tried again"),
    (RENAMER, "return error == EIO && file_system_type() == \"fuse.rclone\";", "return false;",
     "rclone's EIO taken for a real one"),
    (RENAMER, "return error == EIO && file_system_type() == \"fuse.rclone\";", "return error == EIO;",
     "every EIO taken for rclone's"),
    (RENAMER, "    return value != 0;", "    return value == 0;", "the link protection's setting read backwards"),
    (RENAMER, "(mode & S_ISUID) == 0 && ", "", "a set-user-ID file taken as plain"),
    (RENAMER, "::faccessat(AT_FDCWD, name, R_OK | W_OK, AT_EACCESS) != 0;", "true;",
     "every other user's file taken as protected"),
    (RENAMER, "        return rename_directory(from, to);", "        return RenameOutcome::refused(EOPNOTSUPP);",
     "a directory never renamed on the two-step way"),
    (RENAMER, "    if (fresh_status(to, target)) {\n        return RenameOutcome::refused(EEXIST);\n    }\n", "",
     "a directory renamed without looking at the target"),
    (RENAMER, "        return (status.stx_attributes & attributes) != 0;", "        return false;",
     "immutable and append-only attributes ignored"),
    (RENAMER, "    return !probe.is_open() && errno == EPERM;", "    return false;",
     "no probe where the attributes are not shown"),
    (RENAMER, "(error == EPERM && unchangeable(from, source))", "unchangeable(from, source)",
     "rclone's files probed for writing"),
    (RENAMER, "    if (link_made_ || link_protected(from, source) ||", "    if (link_protected(from, source) ||",
     "a link made earlier not taken as proof of hard links"),
    # The renamer.
    (RENAMER, "if (!directory_->sticky || user == 0 || directory_->owner == user) {",
     "if (!directory_->sticky || directory_->owner == user) {", "root bound by a sticky directory"),
    (RENAMER, "if (!directory_->sticky || user == 0 || directory_->owner == user) {",
     "if (!directory_->sticky || user == 0) {", "a sticky directory's owner bound by it"),
    (RENAMER, "return fresh_status(from, source) && source.stx_uid != user;", "return false;",
     "a sticky directory never refuses"),
    (RENAMER, "    if (!aside_name_fits(from)) {\n        return RenameOutcome::refused(ENAMETOOLONG);\n    }\n", "",
     "no room for an aside name not checked"),
    (RENAMER, "    // Waits, unheld by signals, while another run works here.\n    lock_.take();\n", "",
     "the two-step way taken without the directory lock"),
    (RENAMER, "    link_made_ = true;\n", "", "a link made not remembered"),
    (RENAMER, "            return finish_cut_short(from, to, identity());", "            return RenameOutcome::refused(EEXIST);",
     "a rename cut short never finished on the two-step way"),
    (RENAMER, "if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {",
     "if (error == ENOSYS || error == EOPNOTSUPP) {", "EINVAL not taken for a refused flag"),
    (RENAMER, "        flag_refused_ = true;\n", "", "a refused flag asked again for every file"),
    (RENAMER, "        outcome.result == RenameOutcome::Result::refused && (outcome.error == ENOENT || outcome.error == EEXIST);",
     "        outcome.result == RenameOutcome::Result::refused && outcome.error == EEXIST;",
     "a missing source does not set off the search for leftovers"),
    (RENAMER, "        if (may_meet_leftovers) {\n            outcome = try_rename(from, to);\n        }\n", "",
     "a rename not tried again after the leftovers"),
    (RENAMER, "        leftovers_searched_ = true;\n", "", "leftovers searched for at every rename"),
    # Aside names.
    (ASIDE, "for (int number = 3; number <= 22; ++number) {", "for (int number = 3; number <= 21; ++number) {",
     "the wrong field of /proc read for the start time"),
    (ASIDE, "    if (mark == 0 || mark == std::string::npos) {", "    if (mark == std::string::npos) {",
     "a name that is only the mark taken apart"),
    (ASIDE, "return run.pid == own_run().pid && run.start_time == own_run().start_time;",
     "return run.pid == own_run().pid;", "a reused process id taken for this run"),
    (ASIDE, "        return now != run.start_time;", "        return now == run.start_time;",
     "a run at work taken as ended, and the other way round"),
    (ASIDE, "    return ::kill(run.pid, 0) != 0 && errno == ESRCH;", "    return true;",
     "a process that /proc hides taken as ended"),
    (ASIDE, "    return aside_name(name, own_run(), ++counter);", "    return aside_name(name, own_run(), counter);",
     "one aside name for every file of a run"),
    (ASIDE, "    if (aside_name(aside.old_name, aside.run, counter) != entry) {", "    if (false) {",
     "any name with the mark taken for an aside name"),
    # The interpreter.
    (SYSTEM, "    return character == ' ' || character == '\\t';", "    return character == ' ';",
     "a tab not taken for a blank"),
    (SYSTEM, "            words.more = true;\n", "", "words after the third ignored"),
    (SYSTEM, "return word.size() == 3 && lower_ascii(word[0]) == 'r'", "return word.size() == 3 && word[0] == 'r'",
     "the command name's letter case not ignored"),
    (SYSTEM, "    if (command == nullptr) {\n        return 1;", "    if (command == nullptr) {\n        return 0;",
     "no interpreter said to be there"),
    (SYSTEM, "    if (source.has_path_separator || target.has_path_separator) {", "    if (source.has_path_separator) {",
     "a target in another directory allowed"),
    (SYSTEM, "    case EEXIST:\n    case ENOTEMPTY:\n        return \"A duplicate", "    case ENOTEMPTY:\n        return \"A duplicate",
     "a taken name described as the system's own error"),
    (SYSTEM, "outcome.kept_name == source ? \"the old name\"", "outcome.kept_name != source ? \"the old name\"",
     "the name that was kept said wrong"),
    (SYSTEM, "    for (const KeptLeftover& leftover : outcome.leftovers.kept) {",
     "    for (const KeptLeftover& leftover : std::vector<KeptLeftover>()) {", "kept leftovers not said"),
    (SYSTEM, "return outcome.result == RenameOutcome::Result::refused ? 1 : 0;", "return 0;",
     "a refused rename reported to the caller as done"),
    # The directory lock.
    (LOCK, "        if (notice_ != nullptr) {\n            notice_();\n        }\n", "",
     "a run that waits says nothing"),
    (LOCK, "int result = ::flock(descriptor_, LOCK_EX | LOCK_NB);", "int result = ::flock(descriptor_, LOCK_SH | LOCK_NB);",
     "a shared lock, which a second run also gets"),
    # The signal hold.
    (SIGNALS, "    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {\n        sigdelset(&held, fault);\n    }\n",
     "", "the fault signals held too"),
    (SIGNALS, "sigprocmask(SIG_BLOCK, &held, &previous_);", "sigprocmask(SIG_UNBLOCK, &held, &previous_);",
     "no signal held"),
    # The text-mode console.
    (STDOUT, "if (!write_all(\"\\r\\n\", 2)) {", "if (!write_all(\"\\n\", 1)) {", "line ends without CR"),
    (STDOUT, "        std::signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c)\n", "",
     "a reader that has gone ends the program"),
    # The program.
    (PROGRAM, "    if (count < 1) {", "    if (count < 0) {", "a count of 0 renames file 1"),
    (PROGRAM, "    } while (number < count);", "    } while (number <= count);", "one file more than the count"),
    (PROGRAM, "kind_answer == 1 ? FileKind::input : FileKind::output", "kind_answer == 2 ? FileKind::output : FileKind::input",
     "only 2 taken for outputs"),
    (PROGRAM, "    std::cout.put('\\n');\n", "", "no line end after the first prompt"),
]

TARGETS = ["ren", "ren_test_preload", "ren_tests", "interpreter_tests", "file_system_tests"]


def ctest_filter(legs):
    native = [leg for leg in legs if leg in ("native", "interpreter")]
    file_systems = [leg for leg in legs if leg not in ("native", "interpreter")]
    parts = native[:]
    if file_systems:
        parts.append("fs\\.(" + "|".join(file_systems) + ")")
    return "^(" + "|".join(parts) + ")\\."


def kill_strays(root):
    """Kills every process left running from the worker's folder: a program
    under test that a timed-out case could not end."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            executable = os.readlink(entry / "exe")
        except OSError:
            continue
        if executable.startswith(str(root) + "/"):
            try:
                os.kill(int(entry.name), signal.SIGKILL)
            except OSError:
                pass


class Worker:
    def __init__(self, root, jobs, legs):
        self.root = root
        self.source = root / "source"
        self.build = root / "build"
        self.temporary = root / "tmp"
        self.jobs = jobs
        self.legs = legs
        files = subprocess.run(["git", "ls-files", "-z"], cwd=SOURCE, check=True,
                               capture_output=True).stdout.split(b"\0")
        for name in filter(None, files):
            target = self.source / name.decode()
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(SOURCE / name.decode(), target)
        # As /tmp: the cases run as the user nobody reach their copies here.
        self.temporary.mkdir()
        self.temporary.chmod(0o1777)
        subprocess.run(["cmake", "-S", self.source, "-B", self.build, "-DREN_ARCHITECTURES=",
                        "-DREN_REQUIRE_FILE_SYSTEM_LEGS=ON"],
                       check=True, capture_output=True)

    def environment(self):
        environment = dict(os.environ)
        # Scratch directories, copies of the program and mounts all under the
        # worker's folder, where kill_strays finds what was left running.
        environment["TMPDIR"] = str(self.temporary)
        return environment

    def build_targets(self):
        return subprocess.run(["cmake", "--build", self.build, "-j", str(self.jobs), "--target", *TARGETS],
                              capture_output=True, text=True).returncode == 0

    def run_suite(self):
        """The name of the first failing case, or None where all pass."""
        result = subprocess.run(["ctest", "--test-dir", self.build, "-j", str(self.jobs), "--timeout", "300",
                                 "--stop-on-failure", "--no-tests=error", "-R", ctest_filter(self.legs)],
                                capture_output=True, text=True, env=self.environment())
        kill_strays(self.root)
        if result.returncode == 0:
            return None
        # The summary's lines, as "  12 - native.Case (Failed)".
        failed = re.findall(r"^\s*\d+ - (\S+) \((?:Failed|Timeout|Exception|Not Run)", result.stdout, re.MULTILINE)
        return failed[0] if failed else "ctest: " + (result.stdout.strip().splitlines() or ["no output"])[-1]

    def try_mutant(self, mutant):
        path, old, new, _ = mutant
        file = self.source / path
        original = file.read_text()
        file.write_text(original.replace(old, new, 1))
        try:
            if not self.build_targets():
                return "does not build", ""
            failing = self.run_suite()
            return ("caught", failing) if failing else ("survived", "")
        finally:
            file.write_text(original)


def check_mutants():
    for number, (path, old, _, _) in enumerate(MUTANTS, 1):
        count = (SOURCE / path).read_text().count(old)
        if count != 1:
            sys.exit(f"mutant {number}: its text occurs {count} times in {path}, not once")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--workers", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=5, help="ctest and build jobs per worker")
    parser.add_argument("--legs", default=DEFAULT_LEGS)
    parser.add_argument("--only", help="numbers of the mutants to try, as 3,17")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    arguments = parser.parse_args()
    check_mutants()
    chosen = [(number, mutant) for number, mutant in enumerate(MUTANTS, 1)
              if not arguments.only or str(number) in arguments.only.split(",")]
    if arguments.list:
        for number, (path, _, _, what) in chosen:
            print(f"{number:3}  {path}: {what}")
        return
    legs = arguments.legs.split(",")
    base = Path(tempfile.mkdtemp(prefix="ren-mutants-"))
    base.chmod(0o755)
    print(f"{len(chosen)} mutants, legs {','.join(legs)}, {arguments.workers} workers in {base}", flush=True)
    started = time.monotonic()
    try:
        workers = []
        for index in range(arguments.workers):
            (base / str(index)).mkdir()
            workers.append(Worker(base / str(index), arguments.jobs, legs))
        # The unmutated sources first: every case must pass there.
        for worker in workers:
            if not worker.build_targets():
                sys.exit("the unmutated sources do not build")
        failing = workers[0].run_suite()
        if failing:
            sys.exit(f"the suite fails on the unmutated sources: {failing}")
        free = list(workers)
        results = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(workers)) as pool:
            pending = {}
            queue = list(chosen)
            while queue or pending:
                while queue and free:
                    number, mutant = queue.pop(0)
                    worker = free.pop()
                    pending[pool.submit(worker.try_mutant, mutant)] = (number, mutant, worker)
                done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in done:
                    number, mutant, worker = pending.pop(future)
                    free.append(worker)
                    verdict, case = future.result()
                    results[number] = (verdict, case)
                    print(f"{number:3}  {verdict:13}  {mutant[0]}: {mutant[3]}" + (f"  [{case}]" if case else ""),
                          flush=True)
    finally:
        for index in range(arguments.workers):
            subprocess.run(["sh", SOURCE / "tests/file_systems.sh", "stop", base / str(index) / "build/file-systems"],
                           capture_output=True)
        shutil.rmtree(base, ignore_errors=True)
    verdicts = [verdict for verdict, _ in results.values()]
    caught = verdicts.count("caught")
    survived = verdicts.count("survived")
    print(f"\n{caught} caught, {survived} survived, {verdicts.count('does not build')} did not build, "
          f"of {len(verdicts)}, in {(time.monotonic() - started) / 60:.0f} min")
    for number in sorted(results):
        if results[number][0] == "survived":
            print(f"  survived {number}: {MUTANTS[number - 1][0]}: {MUTANTS[number - 1][3]}")


if __name__ == "__main__":
    main()
