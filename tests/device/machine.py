"""A device booted in QEMU and driven from outside, as a field worker and a
service technician would: keys and taps through the emulated USB keyboard and
tablet (so through the kernel's input devices, libinput and Xorg), screens
read back from the emulated display, commands through a root shell on a
virtio console, power cut through QMP.

    machine = Machine(image, workdir)
    machine.start()
    machine.wait_for_unit("kt7-loader.service")
    machine.wait_until_screen(lambda screen: ...)
    machine.send_key("pgdn")
    machine.tap(400, 240)
    machine.succeed("cat /var/lib/kt7-loader/device/config.txt")
    machine.power_cut(); machine.start()

Every wait has a deadline; nothing waits for ever. A command on the device
runs under the device's own `timeout`, which ends it before the host gives
up on its answer, so a stuck command is reported as such and the shell is
free for the next one. It runs under bash with errexit, nounset and pipefail
(device_script): `succeed("a; b")` fails where `a` does.

The disk. A device's flash (eMMC, SD) has a volatile write cache: what the
system has written but not flushed is gone when the power goes. The device's
disk is therefore an NBD export of nbdkit, whose cache filter in writeback
mode holds every write in a cache of its own (an unlinked temporary file,
so it lives exactly as long as nbdkit's process) and writes it to the disk
file only when the guest flushes. QEMU's drive passes the guest's flushes on
(cache=writeback: the guest sees a volatile write cache and sends flushes;
not cache=unsafe, which would drop them). A power cut SIGKILLs nbdkit and
QEMU: unflushed writes vanish with the cache, flushed ones are in the disk
file. The disk file is the run's own sparse raw copy of the image: nbdkit's
file plugin serves raw files, and a copy-on-write layer of nbdkit (the cow
filter) would keep its layer in a temporary file too, so a cut would lose
everything written since the run began rather than what was not flushed.
A reboot is no power cut: nbdkit and its cache stay up while the machine
restarts, as a device's flash stays powered.
"""
import base64
import os
import random
import re
import select
import shlex
import signal
import socket
import subprocess
import sys
import threading
import time

import boot_disk
from kvm_probe import kvm_runs_a_guest
from pictures import panel_point, read_ppm, unturn, write_png
from polling import poll_until
from processes import ending_with_this_process
from qmp import QmpClient, QmpError

# QEMU's absolute pointer axes run from 0 to this value across the screen.
POINTER_MAXIMUM = 0x7FFF


# A QMP answer that takes longer means QEMU is stuck.
QMP_TIMEOUT = 30

# How long a device whose kernel panicked may take to reboot by itself (its
# entry's panic=10, and the time to get there under emulation).
PANIC_REBOOT_SECONDS = 60
# How long a boot under KVM may take to the test shell before the next accelerator is tried.
KVM_BOOT_SECONDS = 40


class MachineError(Exception):
    """The machine itself failed (QEMU, its disk, QMP, the test shell), as
    opposed to a check's finding; the device is powered off and on before
    anything else runs on it."""


class CommandTimedOut(AssertionError):
    """A command on the device ran past its deadline and was ended there: a
    finding about the device; its shell still answers."""


# The device's `timeout` sends SIGTERM at the command's deadline, then
# SIGKILL this many seconds later.
GUEST_KILL_AFTER = 3


def guest_deadline(host_seconds):
    """The command's deadline on the device for a host deadline: shorter by
    enough for the kill, the answer's way back and a slow emulated device."""
    return max(1, int(host_seconds * 0.8) - GUEST_KILL_AFTER - 2)


# Where the test shell keeps a command and its output: in /run, since the
# shell answers from early in the boot, before /tmp is mounted over the
# read-only root.
RUN_FOLDER = "/run/kt7-test"
# The fleet's release server as the tests' device knows it (build_image.sh):
# an address of QEMU's user network that leads to release_server.py.
RELEASE_SERVER = "10.0.2.100"
# The image's shell functions for the checks (pids, writable, user_processes,
# journalctl).
FUNCTIONS = "/usr/local/lib/kt7-test/functions"


def device_script(command, functions=FUNCTIONS):
    """The script that runs one command of the checks on the device.

    bash with errexit, nounset and pipefail: `succeed("a; b")` fails where
    `a` fails, a misspelt variable is an error, not an empty word, and a
    pipeline fails where any of its commands does (the device's /bin/sh is
    dash, which has no pipefail). A command that means to ignore a failure
    says so (`|| true`).

    The image's functions are written for plain sh without those options
    and run as written: each call in a subshell of its own with the options
    off, judged by its exit status as any command is. Under errexit
    `writable` would leave the root writable after a command that failed,
    and under pipefail `pids` would fail whenever the last process in /proc
    was not the one asked for."""
    source = ". " + shlex.quote(functions)
    return "\n".join([
        "set -euo pipefail",
        source,
        "for kt7_function in $(compgen -A function); do",
        '  eval "$kt7_function() ( set +euo pipefail; %s; $kt7_function \\"\\$@\\" )"' % source,
        "done",
        "unset kt7_function",
        command,
        "",
    ])


def shell_line(command, token, guest_seconds, folder=RUN_FOLDER, functions=FUNCTIONS):
    """The line that the test shell (the device's /bin/sh) is sent for a
    command: the command's script travels, and its output comes back, in
    base64, so that neither the terminal nor the output's own bytes can
    confuse them; the command runs under the device's `timeout`, and the
    answer is read_answer()'s."""
    script = base64.b64encode(device_script(command, functions).encode()).decode()
    return (
        "mkdir -p {d}; echo {s} | base64 -d >{d}/command; timeout -k {k} {t} bash {d}/command"
        " >{d}/output 2>&1 </dev/null; echo \"@@{n} $? $(base64 -w0 {d}/output) {n}@@\""
    ).format(d=folder, s=script, k=GUEST_KILL_AFTER, t=guest_seconds, n=token)


def read_answer(text, token):
    """The command's (exit code, output) from what the test shell sent back
    for shell_line(); None if the answer is not in it."""
    match = re.search(r"@@%s (\d+) (\S*) %s@@" % (token, token), text)
    if not match:
        return None
    return int(match.group(1)), base64.b64decode(match.group(2)).decode(errors="replace")


UNIT_REACHED, UNIT_ON_ITS_WAY, UNIT_RESTS = "reached", "on its way", "rests"


def unit_job_queued(properties):
    """Whether systemd has a job queued for the unit, by its Job property
    (`systemctl show -p Job`: the job's number, or nothing or 0 for none)."""
    return properties.get("Job", "").strip() not in ("", "0")


def unit_wait(properties, wanted):
    """What a wait for the unit's ActiveState to be `wanted` makes of its
    properties (ActiveState, Job, as `systemctl show` gives them):

    UNIT_REACHED when it is there;
    UNIT_ON_ITS_WAY while it moves (activating, which includes Restart='s
    delay, auto-restart; deactivating, which a restart passes through;
    reloading), or while it rests with a job queued (a start waiting for the
    units it is ordered after);
    UNIT_RESTS when it is inactive or failed with no job queued: nothing but
    a command changes that, and waiting on would only use up the timeout."""
    active = properties.get("ActiveState")
    if active == wanted:
        return UNIT_REACHED
    if active in ("inactive", "failed") and not unit_job_queued(properties):
        return UNIT_RESTS
    return UNIT_ON_ITS_WAY


class Architecture:
    """How one processor's device is emulated."""

    def __init__(self, name, qemu, machine, console, video, accelerators, firmware, variables):
        self.name = name
        self.qemu = qemu
        self.machine = machine
        self.console = console
        self.video = video
        self.accelerators = accelerators
        # The UEFI firmware from Debian's packages, and the pristine store
        # of its variables that each device gets a copy of.
        self.firmware = firmware
        self.variables = variables


ARCHITECTURES = {
    "amd64": Architecture(
        "amd64",
        "qemu-system-x86_64",
        ["-machine", "q35"],
        "ttyS0",
        # A display without VGA's legacy text mode, as a handheld's panel:
        # nothing shows until the kernel's driver sets the panel's mode
        # (with virtio-vga the firmware's text lingered on the console).
        "virtio-gpu-pci",
        ["kvm", "tcg"],
        "/usr/share/OVMF/OVMF_CODE_4M.fd",
        "/usr/share/OVMF/OVMF_VARS_4M.fd",
    ),
    "arm64": Architecture(
        "arm64",
        "qemu-system-aarch64",
        # pauth-impdef: QEMU's own pointer-authentication hash, far cheaper
        # to emulate than the architected one.
        ["-machine", "virt", "-cpu", "max,pauth-impdef=on"],
        "ttyAMA0",
        "virtio-gpu-pci",
        ["tcg"],
        "/usr/share/AAVMF/AAVMF_CODE.fd",
        "/usr/share/AAVMF/AAVMF_VARS.fd",
    ),
}


def log(message):
    # Machines that run side by side say which one speaks.
    thread = threading.current_thread()
    tag = "" if thread is threading.main_thread() else "(%s) " % thread.name
    print("[device] " + tag + message, flush=True)


class Machine:
    def __init__(self, image, workdir, arch="amd64", panel=(800, 480), memory_mib=2048, read_only_disks=(),
                 disk_name="test-disk.img"):
        self.image = image
        # Further disks, raw images attached read-only (vdb, vdc, …): what a
        # device is handed, such as its updates.
        self.read_only_disks = list(read_only_disks)
        self.workdir = workdir
        self.arch = ARCHITECTURES[arch]
        # The panel: its size, the emulated display that drives it, how the
        # device's X server turns its screen onto it (pictures.TURNS), and
        # what its boots need of the boot loader's entry (kernel options,
        # another initramfs). The checks of a panel mounted turned change
        # them between boots.
        self.panel = panel
        self.video = self.arch.video
        self.turn = "normal"
        self.panel_options = []
        self.initrd = None
        self.memory_mib = memory_mib
        self.processors = 2
        # A folder served as the fleet's release server (release_server.py),
        # the machine's only network: None for a machine with no network card.
        self.release_folder = None
        self.disk = os.path.join(workdir, "disk.raw")
        # The firmware's variables: the device's own, kept across its
        # power cuts and reboots like its disk.
        self.variables = os.path.join(workdir, "efivars.fd")
        # The harness's own records (the stand-in applications' starts): a
        # disk of their own, so that the device's disk changes only by what
        # the device writes.
        self.records = os.path.join(workdir, "records.img")
        self.disk_socket = os.path.join(workdir, "disk.sock")
        self.disk_server = None
        self.console_log = os.path.join(workdir, "console.log")
        self.screens = os.path.join(workdir, "screens")
        os.makedirs(self.screens, exist_ok=True)
        self.process = None
        self.qmp = None
        self.shell = None
        self.shell_buffer = b""
        self.boots = 0
        self.accelerator = None
        self.power_on_time = None
        # Where this power on's lines begin in console.log, and whether its
        # kernel panicked before the test shell answered.
        self.console_at_power_on = 0
        self.panicked_at_boot = False
        self.rebooted_by_itself = False
        # How many more times this start lets the device reboot by itself.
        self.reboots_left = 0
        self.kernel_seen_time = None
        self.kernel_seen_within = None
        self.kernel_options = []
        # The tests' copy of the device's disk (build_image.sh), and the
        # boot loader's entry as it comes: the kernel options that a boot of
        # the harness adds go into the run's copy, and out again.
        self.image_disk = os.path.join(image, disk_name)
        if not os.path.exists(self.image_disk):
            raise MachineError("%s has no %s: an image from an older build_image.sh" % (image, disk_name))
        self.entry = None
        self.entry_options = ([], None)
        # A second QMP connection, for sampling the panel while the harness
        # talks to the first.
        self.panel_socket = os.path.join(workdir, "panel.sock")

    # -- power -------------------------------------------------------------

    def _qemu_command(self, accelerator, qmp_path, shell_path):
        width, height = self.panel
        return (
            [self.arch.qemu]
            + self.arch.machine
            + ["-accel", accelerator + (",thread=multi" if accelerator == "tcg" else "")]
            + ["-smp", str(self.processors), "-m", str(self.memory_mib), "-nodefaults", "-display", "none", "-no-reboot"]
            + ["-device", "%s,id=video0,xres=%d,yres=%d" % (self.video, width, height)]
            + ["-device", "qemu-xhci", "-device", "usb-kbd,display=video0", "-device", "usb-tablet,display=video0"]
            # The disk behind its volatile cache (nbdkit, see the module's
            # comment); writeback: the guest sees a write cache and flushes it.
            + ["-drive", "file.driver=nbd,file.server.type=unix,file.server.path=%s,format=raw,if=virtio,cache=writeback"
               % self.disk_socket]
            + sum((["-drive", "file=%s,if=virtio,format=raw,readonly=on" % d] for d in self.read_only_disks), [])
            + (["-drive", "file=%s,if=virtio,format=raw" % self.records] if self.records else [])
            # Booted as a device boots: the firmware finds the boot loader on
            # the disk's ESP, which starts the kernel of its entry.
            + ["-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + self.arch.firmware]
            + ["-drive", "if=pflash,format=raw,unit=1,file=" + self.variables]
            + self._serial_line()
            + ["-device", "virtio-serial", "-chardev", "socket,id=shell,path=%s,server=on,wait=off" % shell_path]
            + ["-device", "virtconsole,chardev=shell"]
            + ["-qmp", "unix:%s,server=on,wait=off" % qmp_path]
            + ["-qmp", "unix:%s,server=on,wait=off" % self.panel_socket]
            + self._network()
        )

    def _network(self):
        """A network card on QEMU's user network, where the release server's
        address (RELEASE_SERVER) leads to release_server.py, run for each
        connection; restrict=on: nothing else, on the host or beyond. No
        boot ROM: the firmware would try a network boot first."""
        if self.release_folder is None:
            return []
        server = os.path.join(os.path.dirname(os.path.abspath(__file__)), "release_server.py")
        command = " ".join(shlex.quote(part) for part in (sys.executable, server, self.release_folder,
                                                            os.path.join(self.workdir, "release-server.log")))
        return ["-netdev", "user,id=net0,restrict=on,guestfwd=tcp:%s:80-cmd:%s" % (RELEASE_SERVER, command),
                "-device", "virtio-net-pci,netdev=net0,romfile="]

    def _serial_line(self):
        """The serial line carries the kernel's log, into console.log."""
        return ["-chardev", "file,id=console,append=on,path=" + self.console_log, "-serial", "chardev:console"]

    def start(self, kernel_options=(), reboots=0):
        """Powers the device on, with these kernel options added for this
        boot, and waits for the test shell. The device may reboot by itself
        up to `reboots` times before the shell answers (a new system on
        trial that gives its tries up): QEMU ends at each (-no-reboot), and
        the device is powered on again. Returns the number of power ons."""
        if self.process is not None:
            raise MachineError("already running")
        self.kernel_options = list(kernel_options)
        self._prepare_disks()
        candidates = [self.accelerator] if self.accelerator else self._usable_accelerators()
        booted = False
        power_ons = 0
        self.reboots_left = reboots
        for accelerator in candidates:
            # Software emulation now and then runs the guest kernel's own
            # code patching wrong (seen: an int3 oops in sched_clock_cpu 3 s
            # into the boot, a panic, on a 2-core host): the same disk is
            # powered on once more, and a second panic fails the boot.
            attempt = 0
            while True:
                booted = self._power_on(accelerator)
                power_ons += 1
                if not booted and self.rebooted_by_itself and self.reboots_left > 0:
                    self.reboots_left -= 1
                    log("the device rebooted by itself before its shell answered: powered on again")
                    continue
                attempt += 1
                if booted or not self.panicked_at_boot or attempt == (2 if accelerator == "tcg" else 1):
                    break
                log("powering the device on again after the kernel's panic (console.log)")
            if booted:
                self.accelerator = accelerator
                break
        if not booted:
            raise MachineError("the device did not boot with any of " + ", ".join(candidates))
        self.boots += 1
        self._note_kernel_start()
        return power_ons

    def _note_kernel_start(self):
        # The kernel's start on the host's clock: the guest's uptime when its
        # shell first answers (a quiet boot prints nothing to tell it by).
        asked = time.monotonic()
        uptime = float(self.succeed("cut -d' ' -f1 /proc/uptime").strip())
        answered = time.monotonic()
        self.kernel_seen_time = answered - uptime
        # The uptime was read somewhere between the question and the answer,
        # so the kernel may have started up to this much earlier.
        self.kernel_seen_within = answered - asked

    def _prepare_disks(self):
        """The run's copies of the disk and the firmware's variables, the
        harness's records, the boot's kernel options on the ESP, and the
        disk's server."""
        if not os.path.exists(self.disk):
            # The image stays as built; every run writes to its own copy
            # (sparse, and shared blocks where the file system can), and a
            # new disk comes with the firmware's variables as shipped.
            subprocess.run(["cp", "--reflink=auto", "--sparse=always", self.image_disk, self.disk + ".part"], check=True)
            os.rename(self.disk + ".part", self.disk)
            subprocess.run(["cp", self.arch.variables, self.variables], check=True)
            self.entry = boot_disk.read_entry(self.disk)
            self.entry_options = ([], None)
        if self.records and not os.path.exists(self.records):
            with open(self.records, "wb") as f:
                f.truncate(64 << 20)
            subprocess.run(["mke2fs", "-q", "-t", "ext4", "-L", "kt7records", self.records], check=True)
            # Any user of the device may append to the records.
            subprocess.run(["debugfs", "-w", "-R", "set_inode_field / mode 041777", self.records], check=True,
                           capture_output=True)
        wanted = (self.panel_options + self.kernel_options, self.initrd)
        if wanted != self.entry_options:
            # The machine is off: nothing else writes the disk now.
            self._stop_disk(signal.SIGTERM)
            boot_disk.write_entry(self.disk, boot_disk.with_options(self.entry, *wanted), self.workdir)
            self.entry_options = wanted
        if self.disk_server is None:
            self._start_disk()

    def _start_disk(self):
        """The disk and its volatile write cache: nbdkit on a Unix socket."""
        if os.path.exists(self.disk_socket):
            os.unlink(self.disk_socket)
        pidfile = os.path.join(self.workdir, "disk.pid")
        if os.path.exists(pidfile):
            os.unlink(pidfile)
        self.disk_server = subprocess.Popen(
            # --pidfile is written once the socket accepts connections.
            ending_with_this_process(
                ["nbdkit", "--foreground", "--exit-with-parent", "--unix", self.disk_socket, "--pidfile", pidfile,
                 "--filter=cache", "file", "file=" + self.disk, "cache=writeback"]),
            stdin=subprocess.DEVNULL,
            stdout=open(os.path.join(self.workdir, "disk.log"), "ab"),
            stderr=subprocess.STDOUT,
            # The cache's temporary file: beside the disk, not in /var/tmp.
            env=dict(os.environ, TMPDIR=self.workdir),
        )

        def serving():
            if os.path.exists(pidfile):
                return True
            if self.disk_server.poll() is not None:
                raise MachineError("nbdkit ended with %d before it served the disk (disk.log)" % self.disk_server.returncode)
            return False

        try:
            poll_until(serving, 30, "nbdkit to serve the disk (disk.log)", describe=lambda _: "no pid file yet",
                       interval=0.05, failure=MachineError)
        except MachineError:
            self._stop_disk(signal.SIGKILL)
            raise

    def _stop_disk(self, how):
        """Ends nbdkit: SIGKILL loses its cache (a power cut), SIGTERM after
        QEMU has ended cleanly (QEMU flushes its drive as it ends)."""
        if self.disk_server is None:
            return
        if self.disk_server.poll() is None:
            self.disk_server.send_signal(how)
            try:
                self.disk_server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                log("nbdkit did not end within 30 s of %s: killed, with what its cache still held" % signal.Signals(how).name)
                self.disk_server.kill()
                self.disk_server.wait()
        self.disk_server = None

    def _usable_accelerators(self):
        usable = []
        for accelerator in self.arch.accelerators:
            if accelerator == "kvm":
                if not os.access("/dev/kvm", os.R_OK | os.W_OK):
                    continue
                runs, reason = kvm_runs_a_guest(self.arch.qemu, self.workdir, log)
                if not runs:
                    log("KVM not used: %s" % reason)
                    continue
            usable.append(accelerator)
        return usable

    def _power_on(self, accelerator):
        for name in ("qmp.sock", "shell.sock", "panel.sock"):
            path = os.path.join(self.workdir, name)
            if os.path.exists(path):
                os.unlink(path)
        qmp_path = os.path.join(self.workdir, "qmp.sock")
        shell_path = os.path.join(self.workdir, "shell.sock")
        with open(self.console_log, "ab") as f:
            f.write(("\n--- power on %d (%s) ---\n" % (self.boots + 1, accelerator)).encode())
            self.console_at_power_on = f.tell()
        self.panicked_at_boot = False
        self.rebooted_by_itself = False
        self.power_on_time = time.monotonic()
        self.process = subprocess.Popen(
            ending_with_this_process(self._qemu_command(accelerator, qmp_path, shell_path)),
            stdin=subprocess.DEVNULL,
            stdout=open(os.path.join(self.workdir, "qemu.log"), "ab"),
            stderr=subprocess.STDOUT,
        )
        # A KVM that runs no guest is found by the probe before this boot;
        # one that runs the probe and still does not boot the device is
        # left for the next accelerator after 40 s: software emulation
        # brings the device's shell up in about 45 s on a 2-core machine,
        # and a KVM slower than that is worth nothing here (seen: a KVM
        # that ran the probe and never booted the device).
        try:
            self._connect_qmp(qmp_path)
            self._connect_shell(KVM_BOOT_SECONDS if accelerator == "kvm" else 600)
            return True
        except (MachineError, OSError) as error:
            # The console's socket may close a moment before QEMU has ended.
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            # A device that may reboot by itself gets the time its
            # kernel's panic= gives it.
            if self.panicked_at_boot and self.reboots_left > 0:
                try:
                    self.process.wait(timeout=PANIC_REBOOT_SECONDS)
                except subprocess.TimeoutExpired:
                    pass
            reason = "QEMU ended" if self.process.poll() is not None else str(error)
            # A reboot of the guest ends QEMU with 0 (-no-reboot).
            self.rebooted_by_itself = self.process.poll() == 0
        if not self.rebooted_by_itself:
            log("%s did not boot the device (%s); trying the next accelerator" % (accelerator, reason))
        self._stop_process()
        return False

    def _connect_qmp(self, path):
        def connect():
            try:
                return QmpClient(path, QMP_TIMEOUT)
            except (OSError, QmpError) as error:
                if self.process.poll() is not None:
                    raise MachineError("QEMU ended with %d before QMP answered (qemu.log)" % self.process.returncode)
                return error

        self.qmp = poll_until(connect, 30, "QEMU's QMP socket", until=lambda seen: isinstance(seen, QmpClient),
                              describe=str, interval=0.05, failure=MachineError)

    def qmp_command(self, command, **arguments):
        if self.qmp is None:
            raise MachineError("the device is off (QMP %s)" % command)
        try:
            return self.qmp.command(command, **arguments)
        except (OSError, ValueError, QmpError) as error:
            raise MachineError("QMP %s: %s" % (command, error)) from error

    def qemu_pid(self):
        """The QEMU process of this power on, which the panel recorder tags
        its samples with; None while the device is off."""
        return self.process.pid if self.process is not None else None

    def power_cut(self):
        """Cuts the power at once: QEMU and the disk's cache end together
        (SIGKILL), so every write the guest has not flushed is lost."""
        # The disk first: from this instant nothing more reaches the disk file.
        if self.disk_server is not None and self.disk_server.poll() is None:
            self.disk_server.kill()
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
        self._stop_disk(signal.SIGKILL)
        self._stop_process()

    def power_cycle(self, reason):
        """After a machine error: power off hard and on again, so that the
        next check finds a device that answers."""
        log("power cycle after a machine error: %s" % reason)
        self.power_cut()
        self.start()

    def reboot(self, while_off=None, reboots=0):
        """Reboots the device through systemd; QEMU ends (-no-reboot), and the
        next power on boots from the same disk. The disk stays powered.
        while_off() is called between the two, when the disk file holds all
        that the device flushed and nothing else writes it. `reboots` and
        what it returns are start()'s."""
        self._send_shell_line("systemctl reboot")
        self._wait_process_end(300, "the reboot")
        if while_off is not None:
            while_off()
        return self.start(reboots=reboots)

    def reboot_by_itself(self, seconds, why):
        """Waits up to `seconds` for the device to reboot by itself (QEMU
        ends with 0 at the guest's reboot, -no-reboot), which `why` says,
        then powers it on again."""
        try:
            self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise MachineError("the device did not reboot by itself within %d s (%s)" % (seconds, why)) from None
        code = self.process.returncode
        self._stop_process()
        if code != 0:
            raise MachineError("QEMU ended with %d, not at a reboot of the device (%s; qemu.log)" % (code, why))
        self.start()

    def shutdown(self):
        """Ends the machine at the end of a run: QEMU ends cleanly and flushes
        its drive, then the disk's server ends."""
        if self.process is not None:
            try:
                self.qmp_command("quit")
            except MachineError:
                pass
            self._wait_process_end(30, "QMP's quit")
        self._stop_disk(signal.SIGTERM)

    def _wait_process_end(self, seconds, after):
        try:
            self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            # The disk's server stays up, as for a reboot: what the guest had
            # flushed is kept, what it had not written out is lost.
            log("the machine did not end within %d s of %s: QEMU (pid %d) killed" % (seconds, after, self.process.pid))
            self.process.kill()
            self.process.wait()
        self._stop_process()

    def _stop_process(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process = None
        for handle in (self.qmp, self.shell):
            if handle is not None:
                handle.close()
        self.qmp = self.shell = None
        self.shell_buffer = b""

    # -- the test shell ----------------------------------------------------

    def _connect_shell(self, timeout):
        path = os.path.join(self.workdir, "shell.sock")
        self.shell = socket.socket(socket.AF_UNIX)
        self.shell.connect(path)
        # The shell starts late in the boot, and what the console carried
        # before may be lost: ask until it answers.
        suffix = "%016x" % random.getrandbits(64)
        token = ("kt7-shell-" + suffix).encode()

        def ask():
            # A KVM that runs a plain guest may still fail the firmware's
            # (seen: an emulation failure in OVMF); QEMU then halts the guest
            # and waiting on cannot help.
            if self.qmp is not None and self.qmp.command("query-status").get("status") == "internal-error":
                raise MachineError("the accelerator stopped the guest with an internal error (qemu.log)")
            # Nor can it after the kernel's panic.
            panic = self._boot_panic()
            if panic:
                self.panicked_at_boot = True
                raise MachineError("the kernel panicked (console.log): " + panic)
            # Joined by printf, so that an echo of the line itself is no answer.
            self._send_shell_line("printf '%%s%%s\\n' kt7-shell- %s" % suffix)
            try:
                self._read_shell_until(token, time.monotonic() + 2)
                return True
            except MachineError as error:
                if self.process.poll() is not None:
                    raise
                return error

        poll_until(ask, timeout, "the test shell to answer", until=lambda seen: seen is True, describe=str,
                   interval=0, failure=MachineError)
        self.shell_buffer = b""

    def _boot_panic(self):
        """The kernel's panic line on the serial console since this power
        on, or None."""
        with open(self.console_log, "rb") as f:
            f.seek(self.console_at_power_on)
            for line in f.read().splitlines():
                if b"Kernel panic - not syncing" in line:
                    return line.decode(errors="replace").strip()
        return None

    def _send_shell_line(self, line):
        self.shell.sendall(line.encode() + b"\n")

    def _read_shell_until(self, marker, deadline):
        while marker not in self.shell_buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise MachineError("the test shell did not answer in time (waiting for %r)" % marker)
            if self.process is None or self.process.poll() is not None:
                raise MachineError("the device is off")
            ready, _, _ = select.select([self.shell], [], [], min(remaining, 1.0))
            if ready:
                chunk = self.shell.recv(65536)
                if not chunk:
                    raise MachineError("the test shell closed")
                self.shell_buffer += chunk
        position = self.shell_buffer.index(marker) + len(marker)
        text, self.shell_buffer = self.shell_buffer[:position], self.shell_buffer[position:]
        return text

    def execute(self, command, timeout=120):
        """Runs a shell command as root on the device: (exit code, output).

        The command runs under the device's `timeout`, which ends it (and
        what it started) well before the host stops waiting for the answer:
        a command that hangs is reported as hanging, with its output so far,
        and the shell takes the next command."""
        token = "%016x" % random.getrandbits(64)
        guest_seconds = guest_deadline(timeout)
        self._send_shell_line(shell_line(command, token, guest_seconds))
        text = self._read_shell_until(("%s@@" % token).encode(), time.monotonic() + timeout).decode(errors="replace")
        answer = read_answer(text, token)
        if answer is None:
            raise MachineError("unreadable answer of the test shell: %r" % text[-200:])
        code, output = answer
        # 124: timeout ended it with SIGTERM; 128 + 9: with SIGKILL after that.
        if code in (124, 137):
            raise CommandTimedOut(
                "`%s` did not end within %d s on the device (ended by its timeout, exit %d); its output:\n%s"
                % (command, guest_seconds, code, output[-2000:])
            )
        return code, output

    def succeed(self, command, timeout=120):
        code, output = self.execute(command, timeout)
        if code != 0:
            raise AssertionError("`%s` failed with %d:\n%s" % (command, code, output))
        return output

    def wait_until_succeeds(self, command, timeout=120, interval=0.5):
        deadline = time.monotonic() + timeout

        def attempt():
            return self.execute(command, max(30, min(120, deadline - time.monotonic() + 10)))

        def describe(result):
            code, output = result
            return "it ended with %d%s" % (code, ", output:\n" + output if output.strip() else " and printed nothing")

        return poll_until(attempt, timeout, "`%s` to succeed" % command, until=lambda result: result[0] == 0,
                          describe=describe, interval=interval)[1]

    UNIT_PROPERTIES = ("ActiveState", "SubState", "Result", "ExecMainStatus", "NRestarts")

    def unit_state(self, unit, *more):
        """ActiveState, SubState, Result, ExecMainStatus, NRestarts and the
        further properties named, as `systemctl show` gives them: a dict."""
        names = ",".join(self.UNIT_PROPERTIES + more)
        text = self.succeed("systemctl show -p %s %s" % (names, unit))
        return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)

    def unit_report(self, unit, state):
        journal = self.execute("journalctl -b -u %s -n 25 --no-pager" % unit, 60)[1]
        return "%s: ActiveState=%s SubState=%s Result=%s ExecMainStatus=%s; the end of its journal:\n%s" % (
            unit, state.get("ActiveState"), state.get("SubState"), state.get("Result"), state.get("ExecMainStatus"),
            journal.rstrip(),
        )

    def wait_for_unit(self, unit, state="active", timeout=180):
        """Waits until the unit is in that ActiveState. Fails at once, with
        the unit's states and journal, when it rests in another (inactive or
        failed, with no job queued for it: unit_wait)."""

        def reached(current):
            verdict = unit_wait(current, state)
            if verdict == UNIT_RESTS:
                raise AssertionError("%s is %s (%s) with no job queued for it, so it will not become %s on its own\n%s" % (
                    unit, current.get("ActiveState"), current.get("SubState"), state, self.unit_report(unit, current)))
            return verdict == UNIT_REACHED

        poll_until(lambda: self.unit_state(unit, "Job"), timeout, "%s to be %s" % (unit, state), until=reached,
                   describe=lambda current: "job %s queued\n%s" % (
                       current.get("Job") if unit_job_queued(current) else "none", self.unit_report(unit, current)),
                   interval=0.5)

    def unit_property(self, unit, name):
        return self.succeed("systemctl show -P %s %s" % (name, unit)).strip()

    # -- screen and input --------------------------------------------------

    def screen(self):
        """The emulated display as it is now, as the X screen that the
        device turns onto its panel."""
        return unturn(self.panel_picture(), self.turn)

    def panel_picture(self):
        """The emulated display as the panel shows it."""
        path = os.path.join(self.workdir, "screendump.ppm")
        self.qmp_command("screendump", filename=path)
        with open(path, "rb") as f:
            return read_ppm(f.read())

    def screenshot(self, name):
        picture = self.screen()
        path = os.path.join(self.screens, name + ".png")
        write_png(path, picture)
        return picture

    def wait_until_screen(self, predicate, timeout=120, what="the expected screen"):
        def keep(picture):
            # Named after the wait, so that a later timed-out wait does not
            # overwrite it.
            name = "timed-out-" + re.sub(r"[^a-z0-9]+", "-", what.lower()).strip("-") + ".png"
            write_png(os.path.join(self.screens, name), picture)
            return "the screen in screens/" + name

        return poll_until(self.screen, timeout, what, until=predicate, describe=keep)

    def send_key(self, *keys):
        """Presses and releases each key in turn (QEMU's key names: pgdn,
        down, ret, …)."""
        # 50 ms held and 50 ms between keys, as a hand types: the length of
        # a press, chosen, not a wait for anything (nor are the tap's).
        for key in keys:
            for down in (True, False):
                self.qmp_command(
                    "input-send-event",
                    device="video0",
                    events=[{"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": key}}}],
                )
                time.sleep(0.05)

    def tap(self, x, y):
        """A touch at screen pixel (x, y): the tablet moves to where that
        pixel is on the panel and presses."""
        width, height = self.panel
        x, y = panel_point(x, y, self.turn, self.panel)
        target = (round(x * POINTER_MAXIMUM / (width - 1)), round(y * POINTER_MAXIMUM / (height - 1)))
        # First to the corner farthest from the point: an X server started
        # since the tablet last moved has its pointer at the screen's centre
        # and is told of a move only when the tablet's axes change (on Debian
        # 13, a press where the tablet already was landed at the centre).
        # QEMU merges moves that the guest has not read yet, hence the pause.
        corner = 0 if target[0] + target[1] > POINTER_MAXIMUM else POINTER_MAXIMUM
        for position_x, position_y, pause in ((corner, corner, 0.2), target + (0.05,)):
            position = [
                {"type": "abs", "data": {"axis": "x", "value": position_x}},
                {"type": "abs", "data": {"axis": "y", "value": position_y}},
            ]
            self.qmp_command("input-send-event", device="video0", events=position)
            time.sleep(pause)
        for down in (True, False):
            self.qmp_command(
                "input-send-event", device="video0", events=[{"type": "btn", "data": {"down": down, "button": "left"}}]
            )
            time.sleep(0.05)
