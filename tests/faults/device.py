"""A device root for one run of the real kt7-loader, and the loader driven on it.

The loader starts at the chooser ("-menu"); Down then Enter picks the other
application than the stored one, so a start rewrites config.txt, makes the
missing shortcuts and starts a small program that reports its start. The
120000 ms wait that follows is ended with SIGTERM (exit code 0).
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time

VALMORE = "Mounted Volume\\Release\\QM.exe"
MIRTA = "Mounted Volume\\Mirta\\PLV.exe"
SUPPORT = ("GeoShiftLib.dll", "GeoShift.exe")
APP_FOLDERS = ("Mounted Volume/Release", "Mounted Volume/Mirta")
SHORTCUTS = {"VALMORE.lnk": '31#"%s"' % VALMORE, "MIRTA.lnk": '30#"%s"' % MIRTA}
LEGACY = "Windows/Desktop/VALMORE.Q.M.lnk"
TITLE = "KT7 Splash Screen"


class Device:
    """A temporary device root; `old` and `new` name the content every file
    the loader replaces has before and after a start."""

    def __init__(self, build, shortcuts=False, legacy=False):
        self.run_dir = tempfile.mkdtemp(prefix="kt7-faults-")
        self.root = os.path.join(self.run_dir, "root")
        # The loader's working directory: nothing may appear in it.
        self.outside = os.path.join(self.run_dir, "outside")
        os.makedirs(self.outside)
        self.report = os.path.join(self.run_dir, "started.report")
        self.stderr = os.path.join(self.run_dir, "loader.stderr")
        self.trace = os.path.join(self.run_dir, "strace.log")
        for folder, exe in zip(APP_FOLDERS, ("QM.exe", "PLV.exe")):
            os.makedirs(self.host(folder))
            shutil.copy(os.path.join(build, "tests", "report_process"), self.host(folder + "/" + exe))
            for name in SUPPORT:
                self.write(folder + "/" + name, "old " + name)
        for name in SUPPORT:
            self.write("Mounted Volume/ZuzEriz/KT7/" + name, "new " + name)
        self.write("config.txt", MIRTA)
        if shortcuts:
            for name, content in SHORTCUTS.items():
                self.write("Windows/Desktop/" + name, content)
        if legacy:
            self.write(LEGACY, "legacy")
        self.old = self.files()
        self.new = dict(self.old)
        self.new["config.txt"] = VALMORE
        for folder in APP_FOLDERS:
            for name in SUPPORT:
                self.new[folder + "/" + name] = "new " + name
        for name, content in SHORTCUTS.items():
            self.new["Windows/Desktop/" + name] = content
        self.new[LEGACY] = None
        self.outside_listing = self.listing_outside()

    def host(self, path):
        return os.path.join(self.root, path)

    def write(self, path, content):
        os.makedirs(os.path.dirname(self.host(path)), exist_ok=True)
        with open(self.host(path), "w", encoding="utf-8") as f:
            f.write(content)

    def read(self, path):
        try:
            with open(self.host(path), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def files(self):
        """The content of every file the loader replaces or removes (None: absent)."""
        paths = ["config.txt", LEGACY] + ["Windows/Desktop/" + n for n in SHORTCUTS]
        paths += [f + "/" + n for f in APP_FOLDERS for n in SUPPORT]
        return {path: self.read(path) for path in paths}

    def temporaries(self):
        found = []
        for folder, _, names in os.walk(self.root):
            found += [os.path.join(folder, n) for n in names if n.startswith(".kt7-")]
        return found

    def listing_outside(self):
        """Everything in the run folder except the device root and our own files."""
        mine = {self.root, self.report, self.stderr, self.trace}
        listing = []
        for folder, dirs, names in os.walk(self.run_dir):
            dirs[:] = [d for d in dirs if os.path.join(folder, d) != self.root]
            listing += [os.path.join(folder, n) for n in names if os.path.join(folder, n) not in mine]
        listing += os.listdir(self.outside)
        return sorted(listing)

    def torn(self):
        """Files that hold neither their old nor their new content, whole."""
        now = self.files()
        return [p for p, content in now.items() if content not in (self.old[p], self.new[p])]

    def started(self):
        try:
            with open(self.report, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def remove(self):
        shutil.rmtree(self.run_dir, ignore_errors=True)


def loader_command(build, device):
    return [os.path.join(build, "kt7-loader"), "--root", device.root, "-menu"]


def start(command, device):
    environment = dict(os.environ, KT7_REPORT_FILE=device.report)
    with open(device.stderr, "wb") as errors:
        return subprocess.Popen(command, cwd=device.outside, env=environment, stderr=errors,
                                stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def eventually(condition, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while True:
        if condition():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


def window_shown():
    """The loader's window is visible and has the keyboard, so keys reach it."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    windows = found.stdout.split()
    if found.returncode != 0 or not windows:
        return False
    focus = subprocess.run(["xdotool", "getwindowfocus"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return focus.stdout.strip() in windows


def choose_the_other_application():
    subprocess.run(["xdotool", "key", "Down", "Return"], check=True)


def exit_code(process, timeout):
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def child_of(process):
    """The process `process` started (the loader under strace), or None."""
    try:
        with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as f:
            children = f.read().split()
        return int(children[0]) if children else None
    except (OSError, ValueError):
        return None


def stop(process, loader_pid=None):
    """SIGTERM ends the close delay through the loader's own close path.
    `loader_pid`: the loader when `process` is strace running it."""
    if process.poll() is None:
        os.kill(loader_pid or process.pid, signal.SIGTERM)
    code = exit_code(process, 10)
    if code is None:
        process.kill()
        process.wait()
    return code


def kill(process):
    if process.poll() is None:
        process.kill()
    process.wait()
