"""Failing system calls in the real loader, injected with strace, and what
the loader then does: the table of faults, steps and outcomes."""
import subprocess
import time

import device as dev

STORE_FILES = ["config.txt"]
SHORTCUT_FILES = ["Windows/Desktop/" + n for n in dev.SHORTCUTS]
FIRST_COPY = "Mounted Volume/Release/GeoShiftLib.dll"
ALL_COPIES = [f + "/" + n for f in dev.APP_FOLDERS for n in dev.SUPPORT]


class Row:
    """One fault: `inject` are strace inject specs, `paths` (device paths)
    limit them to calls on those paths. `attach`: strace attaches to the
    loader's main thread once the chooser shows (the steps of a start);
    otherwise it runs the loader from the beginning (the support copies).
    Expected: whether the application starts, the diagnostics line, and the
    files that must keep their old content (every other one is old or new)."""

    def __init__(self, fault, step, inject, started, line, kept, paths=(), attach=True, follow=False,
                 shortcuts=False, legacy=False):
        self.fault, self.step, self.inject, self.paths = fault, step, inject, paths
        self.attach, self.follow, self.shortcuts, self.legacy = attach, follow, shortcuts, legacy
        self.started, self.line, self.kept = started, line, kept


# The application starts and the loader waits in front of it (the close
# delay) unless a shortcut error ends it quietly first or the start fails.
ROWS = [
    Row("openat EACCES", "support copies", ["openat:error=EACCES"], True, "can't copy support file",
        ALL_COPIES, paths=dev.APP_FOLDERS, attach=False),
    Row("write ENOSPC", "support copies", ["write:error=ENOSPC:when=1"], True, "can't copy support file",
        [FIRST_COPY], attach=False),
    Row("fsync EIO", "support copies", ["fsync:error=EIO:when=1"], True, "can't copy support file",
        [FIRST_COPY], attach=False),
    Row("rename EIO", "support copies", ["rename:error=EIO:when=1"], True, "can't copy support file",
        [FIRST_COPY], attach=False),
    # The second fsync is the folder's, after the rename: the copy is in
    # place, and the failure is said all the same.
    Row("fsync EIO (the folder)", "support copies", ["fsync:error=EIO:when=2"], True, "can't copy support file",
        [], attach=False),
    Row("mkdir EACCES", "shortcuts", ["mkdir:error=EACCES"], False, "Can't get desktop directory path",
        STORE_FILES + SHORTCUT_FILES, paths=["Windows", "Windows/Desktop"]),
    Row("openat EACCES", "shortcuts", ["openat:error=EACCES"], False, "Can't create shortcut",
        STORE_FILES + SHORTCUT_FILES, paths=["Windows/Desktop"]),
    Row("write ENOSPC", "shortcuts", ["write:error=ENOSPC:when=1"], False, "Can't create shortcut",
        STORE_FILES + SHORTCUT_FILES),
    Row("fsync EIO", "shortcuts", ["fsync:error=EIO:when=1"], False, "Can't create shortcut",
        STORE_FILES + SHORTCUT_FILES),
    Row("fsync EIO (the folder)", "shortcuts", ["fsync:error=EIO:when=2"], False, "Can't create shortcut",
        STORE_FILES + SHORTCUT_FILES[1:]),
    Row("unlink EACCES", "legacy shortcut", ["unlink:error=EACCES"], True, "can't remove legacy shortcut",
        [dev.LEGACY], paths=[dev.LEGACY], legacy=True),
    Row("openat EACCES", "storing the choice", ["openat:error=EACCES"], True, None, STORE_FILES,
        paths=["", "config.txt"], shortcuts=True),
    Row("write ENOSPC", "storing the choice", ["write:error=ENOSPC:when=1"], True, None, STORE_FILES,
        shortcuts=True),
    Row("fsync EIO", "storing the choice", ["fsync:error=EIO:when=1"], True, None, STORE_FILES, shortcuts=True),
    Row("rename EIO", "storing the choice", ["rename:error=EIO:when=1"], True, None, STORE_FILES,
        shortcuts=True),
    Row("linkat EIO", "storing the choice", ["linkat:error=EIO:when=1"], True, None, STORE_FILES,
        shortcuts=True),
    # The loader's first thread decodes the start-up pictures; without it they
    # are decoded on the GUI thread and the start goes on as usual.
    Row("clone3 EAGAIN", "decoding thread", ["clone3:error=EAGAIN:when=1"], True, None, [], attach=False),
    Row("clone3 EAGAIN", "starting the application", ["clone3:error=EAGAIN:when=1"], False, "can't start", []),
    Row("clone3 ENOSYS, clone EAGAIN", "starting the application",
        ["clone3:error=ENOSYS:when=1", "clone:error=EAGAIN:when=1"], False, "can't start", []),
    Row("execve EACCES", "starting the application", ["execve:error=EACCES"], False, "can't start", [],
        follow=True),
]


def strace_arguments(row, device, log):
    arguments = ["strace", "-qq", "-o", log]
    if row.follow:
        arguments.append("-f")
    calls = sorted({injection.split(":")[0] for injection in row.inject})
    arguments += ["-e", "trace=" + ",".join(calls)]
    for injection in row.inject:
        arguments += ["-e", "inject=" + injection]
    for path in row.paths:
        arguments += ["-P", device.host(path).rstrip("/")]
    return arguments


def traced(pid):
    with open("/proc/%d/status" % pid) as status:
        return any(line.startswith("TracerPid:") and line.split()[1] != "0" for line in status)


def run_row(build, row):
    """Runs the loader with the row's fault; returns (outcome text, problems)."""
    device = dev.Device(build, shortcuts=row.shortcuts, legacy=row.legacy)
    log = device.trace
    problems = []
    tracer = None
    try:
        if row.attach:
            loader = dev.start(dev.loader_command(build, device), device)
        else:
            loader = dev.start(strace_arguments(row, device, log) + dev.loader_command(build, device), device)
        if not dev.eventually(dev.window_shown, 15):
            problems.append("no window")
        elif row.attach:
            tracer = subprocess.Popen(strace_arguments(row, device, log) + ["-p", str(loader.pid)])
            if not dev.eventually(lambda: traced(loader.pid), 10):
                problems.append("strace did not attach")
        if not problems:
            dev.choose_the_other_application()
        # A start that worked arms the 120000 ms close delay; anything else ends at once.
        if row.started:
            started = dev.eventually(lambda: device.started() != "", 10)
            ended_alone = dev.exit_code(loader, 1.0) is not None
        else:
            ended_alone = dev.exit_code(loader, 10) is not None
            started = device.started() != ""
        code = loader.returncode if ended_alone else dev.stop(loader, None if row.attach else dev.child_of(loader))
        # Under strace from the start, the loader is strace's child: strace gives its code.
        outcome = ["started" if started else "not started",
                   "ended by itself" if ended_alone else "waited, SIGTERM",
                   "exit %s" % code]
        if started != row.started:
            problems.append("application %sstarted" % ("" if started else "not "))
        if started and ended_alone:
            problems.append("no close delay after the start")
        if code != 0:
            problems.append("exit code %s" % code)
        with open(device.stderr, encoding="utf-8", errors="replace") as f:
            errors = f.read()
        box = [l for l in errors.splitlines() if l.startswith("Error: ")]
        lines = [l for l in errors.splitlines() if l.startswith("kt7-loader: ")]
        outcome.append("box: " + box[0] if box else "no box")
        if box:
            problems.append("a box")
        if row.line is not None:
            said = [l for l in lines if row.line in l]
            outcome.append(said[0] if said else "no diagnostics line")
            if not said:
                problems.append("no line naming %r" % row.line)
        # A fault that was never injected would pass the rows whose outcome is
        # the normal one; strace marks every call it failed.
        with open(log, encoding="utf-8", errors="replace") as f:
            if "(INJECTED)" not in f.read():
                problems.append("the fault was never injected")
        torn = device.torn()
        changed = [p for p in row.kept if device.read(p) != device.old[p]]
        outcome.append("files: " + ("torn " + ", ".join(torn) if torn else "whole") +
                       ("; %d kept old" % len(row.kept) if row.kept and not changed else ""))
        problems += ["torn: " + p for p in torn] + ["not kept: " + p for p in changed]
        problems += ["temporary left: " + p for p in device.temporaries()]
        if device.listing_outside() != device.outside_listing:
            problems.append("touched outside the root")
        return "; ".join(outcome), problems
    finally:
        if tracer is not None:
            tracer.wait(timeout=10)
        device.remove()


def run_all(build):
    results = []
    for row in ROWS:
        began = time.monotonic()
        outcome, problems = run_row(build, row)
        results.append((row, outcome, problems))
        print("  %-28s %-26s %-6s %.1f s" % (row.fault, row.step, "ok" if not problems else "FAILED",
                                             time.monotonic() - began), flush=True)
    return results


def print_table(results):
    print("\nSystem-call faults (strace -e inject=)")
    print("%-28s | %-24s | %s" % ("fault", "step", "outcome"))
    print("-" * 29 + "+" + "-" * 26 + "+" + "-" * 60)
    for row, outcome, problems in results:
        print("%-28s | %-24s | %s%s" % (row.fault, row.step, outcome,
                                        "" if not problems else "  <-- " + "; ".join(problems)))
