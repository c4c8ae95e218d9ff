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

Every wait has a deadline; nothing waits for ever.
"""
import base64
import ctypes
import json
import os
import random
import re
import select
import signal
import socket
import subprocess
import time

from pictures import read_ppm, write_png

PR_SET_PDEATHSIG = 1

# QEMU's absolute pointer axes run from 0 to this value across the screen.
POINTER_MAXIMUM = 0x7FFF


class MachineError(Exception):
    pass


class Architecture:
    """How one processor's device is emulated."""

    def __init__(self, name, qemu, machine, console, video, accelerators):
        self.name = name
        self.qemu = qemu
        self.machine = machine
        self.console = console
        self.video = video
        self.accelerators = accelerators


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
    ),
}


def _end_with_parent():
    """In QEMU's process before it starts: a driver that dies, whatever the
    cause, takes its machine with it (PR_SET_PDEATHSIG), so no orphaned
    machine goes on writing to a disk that the next run makes anew."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def log(message):
    print("[device] " + message, flush=True)


class Machine:
    def __init__(self, image, workdir, arch="amd64", panel=(800, 480), memory_mib=2048):
        self.image = image
        self.workdir = workdir
        self.arch = ARCHITECTURES[arch]
        self.panel = panel
        self.memory_mib = memory_mib
        self.disk = os.path.join(workdir, "disk.qcow2")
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
        self.kernel_seen_time = None
        self.kernel_options = []
        # The image's own kernel command line: the integrator's recipe for a
        # quiet boot with the boot splash (build_image.sh writes it).
        with open(os.path.join(image, "cmdline")) as f:
            self.image_kernel_options = f.read().split()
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
            + ["-smp", "2", "-m", str(self.memory_mib), "-nodefaults", "-display", "none", "-no-reboot"]
            + ["-device", "%s,id=video0,xres=%d,yres=%d" % (self.arch.video, width, height)]
            + ["-device", "qemu-xhci", "-device", "usb-kbd,display=video0", "-device", "usb-tablet,display=video0"]
            # writeback: the guest's flushes reach the host file; what it has
            # not flushed is lost at a power cut.
            + ["-drive", "file=%s,if=virtio,format=qcow2,cache=writeback,discard=unmap" % self.disk]
            + ["-kernel", os.path.join(self.image, "vmlinuz"), "-initrd", os.path.join(self.image, "initrd.img")]
            # The serial line carries the kernel's log for the harness; the
            # last console= makes the panel's terminal /dev/console, as on a
            # device without a serial line.
            + ["-append", " ".join(["root=/dev/vda", "console=" + self.arch.console] + self.image_kernel_options
                                   + ["console=tty0"] + self.kernel_options)]
            + ["-chardev", "file,id=console,append=on,path=" + self.console_log, "-serial", "chardev:console"]
            + ["-device", "virtio-serial", "-chardev", "socket,id=shell,path=%s,server=on,wait=off" % shell_path]
            + ["-device", "virtconsole,chardev=shell"]
            + ["-qmp", "unix:%s,server=on,wait=off" % qmp_path]
            + ["-qmp", "unix:%s,server=on,wait=off" % self.panel_socket]
        )

    def start(self, kernel_options=()):
        """Powers the device on and waits for the test shell."""
        if self.process is not None:
            raise MachineError("already running")
        self.kernel_options = list(kernel_options)
        if not os.path.exists(self.disk):
            # The image stays as built; every run writes to its own overlay.
            subprocess.run(
                ["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b", os.path.join(self.image, "root.img"), self.disk],
                check=True,
            )
        candidates = [self.accelerator] if self.accelerator else self._usable_accelerators()
        for accelerator in candidates:
            if self._power_on(accelerator):
                self.accelerator = accelerator
                break
        else:
            raise MachineError("the device did not boot with any of " + ", ".join(candidates))
        self.boots += 1
        # The kernel's start on the host's clock: the guest's uptime when its
        # shell first answers (a quiet boot prints nothing to tell it by).
        uptime = float(self.succeed("cut -d' ' -f1 /proc/uptime").strip())
        self.kernel_seen_time = time.monotonic() - uptime

    def _usable_accelerators(self):
        return [a for a in self.arch.accelerators if a != "kvm" or os.access("/dev/kvm", os.R_OK | os.W_OK)]

    def _power_on(self, accelerator):
        for name in ("qmp.sock", "shell.sock", "panel.sock"):
            path = os.path.join(self.workdir, name)
            if os.path.exists(path):
                os.unlink(path)
        qmp_path = os.path.join(self.workdir, "qmp.sock")
        shell_path = os.path.join(self.workdir, "shell.sock")
        with open(self.console_log, "ab") as f:
            f.write(("\n--- power on %d (%s) ---\n" % (self.boots + 1, accelerator)).encode())
        self.power_on_time = time.monotonic()
        self.process = subprocess.Popen(
            self._qemu_command(accelerator, qmp_path, shell_path),
            preexec_fn=_end_with_parent,
            stdin=subprocess.DEVNULL,
            stdout=open(os.path.join(self.workdir, "qemu.log"), "ab"),
            stderr=subprocess.STDOUT,
        )
        self._connect_qmp(qmp_path)
        # Some machines have a /dev/kvm that opens and then never runs the
        # guest: its shell must answer within a short deadline, else the next
        # accelerator is tried.
        deadline = time.monotonic() + (120 if accelerator == "kvm" else 600)
        try:
            self._connect_shell(deadline)
            return True
        except (MachineError, OSError) as error:
            reason = "QEMU ended" if self.process.poll() is not None else str(error)
        log("%s did not boot the device (%s); trying the next accelerator" % (accelerator, reason))
        self._stop_process()
        return False

    def _connect_qmp(self, path):
        deadline = time.monotonic() + 30
        while True:
            try:
                self.qmp = socket.socket(socket.AF_UNIX)
                self.qmp.connect(path)
                break
            except OSError:
                self.qmp.close()
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise MachineError("no QMP socket")
                time.sleep(0.05)
        self.qmp_file = self.qmp.makefile("rw")
        self.qmp_file.readline()
        self.qmp_command("qmp_capabilities")

    def qmp_command(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.qmp_file.write(json.dumps(request) + "\n")
        self.qmp_file.flush()
        while True:
            line = self.qmp_file.readline()
            if not line:
                raise MachineError("QMP closed during " + command)
            answer = json.loads(line)
            if "error" in answer:
                raise MachineError("QMP %s: %s" % (command, answer["error"]))
            if "return" in answer:
                return answer["return"]

    def power_cut(self):
        """Cuts the power at once: what the guest has not flushed is lost."""
        self.qmp_command("quit")
        self._wait_process_end(30)

    def reboot(self):
        """Reboots the device through systemd; QEMU ends (-no-reboot), and the
        next power on boots from the same disk."""
        self._send_shell_line("systemctl reboot")
        self._wait_process_end(300)
        self.start()

    def shutdown(self):
        if self.process is None:
            return
        try:
            self.qmp_command("quit")
        except (MachineError, OSError):
            pass
        self._wait_process_end(30)

    def _wait_process_end(self, seconds):
        try:
            self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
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

    def _connect_shell(self, deadline):
        path = os.path.join(self.workdir, "shell.sock")
        self.shell = socket.socket(socket.AF_UNIX)
        self.shell.connect(path)
        # The shell starts late in the boot, and what the console carried
        # before may be lost: ask until it answers.
        suffix = "%016x" % random.getrandbits(64)
        token = ("kt7-shell-" + suffix).encode()
        while True:
            # Joined by printf, so that an echo of the line itself is no answer.
            self._send_shell_line("printf '%%s%%s\\n' kt7-shell- %s" % suffix)
            try:
                self._read_shell_until(token, min(deadline, time.monotonic() + 2))
                break
            except MachineError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise
        self.shell_buffer = b""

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
        """Runs a shell command as root on the device: (exit code, output)."""
        token = "%016x" % random.getrandbits(64)
        script = base64.b64encode(command.encode()).decode()
        # The command travels and its output comes back in base64, so that
        # neither the terminal nor the output's own bytes can confuse them.
        self._send_shell_line(
            "echo %s | base64 -d >/tmp/kt7-command; sh -c '. /usr/local/lib/kt7-test/functions; . /tmp/kt7-command'"
            " >/tmp/kt7-output 2>&1 </dev/null;"
            " echo \"@@%s $? $(base64 -w0 /tmp/kt7-output) %s@@\"" % (script, token, token)
        )
        text = self._read_shell_until(("%s@@" % token).encode(), time.monotonic() + timeout).decode(errors="replace")
        match = re.search(r"@@%s (\d+) (\S*) %s@@" % (token, token), text)
        if not match:
            raise MachineError("unreadable answer of the test shell: %r" % text[-200:])
        return int(match.group(1)), base64.b64decode(match.group(2)).decode(errors="replace")

    def succeed(self, command, timeout=120):
        code, output = self.execute(command, timeout)
        if code != 0:
            raise AssertionError("`%s` failed with %d:\n%s" % (command, code, output))
        return output

    def wait_until_succeeds(self, command, timeout=120, interval=0.5):
        deadline = time.monotonic() + timeout
        while True:
            code, output = self.execute(command, timeout)
            if code == 0:
                return output
            if time.monotonic() > deadline:
                raise AssertionError("`%s` did not succeed within %d s; last output:\n%s" % (command, timeout, output))
            time.sleep(interval)

    def wait_for_unit(self, unit, state="active", timeout=180):
        self.wait_until_succeeds("test \"$(systemctl show -P ActiveState %s)\" = %s" % (unit, state), timeout)

    def unit_property(self, unit, name):
        return self.succeed("systemctl show -P %s %s" % (name, unit)).strip()

    # -- screen and input --------------------------------------------------

    def screen(self):
        """The emulated display as it is now."""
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
        deadline = time.monotonic() + timeout
        while True:
            picture = self.screen()
            if predicate(picture):
                return picture
            if time.monotonic() > deadline:
                write_png(os.path.join(self.screens, "timed-out.png"), picture)
                raise AssertionError("%s did not appear within %d s (last screen: screens/timed-out.png)" % (what, timeout))
            time.sleep(0.25)

    def send_key(self, *keys):
        """Presses and releases each key in turn (QEMU's key names: pgdn,
        down, ret, …)."""
        for key in keys:
            for down in (True, False):
                self.qmp_command(
                    "input-send-event",
                    device="video0",
                    events=[{"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": key}}}],
                )
                time.sleep(0.05)

    def tap(self, x, y):
        """A touch at screen pixel (x, y): the tablet moves there and presses."""
        width, height = self.panel
        position = [
            {"type": "abs", "data": {"axis": "x", "value": round(x * POINTER_MAXIMUM / (width - 1))}},
            {"type": "abs", "data": {"axis": "y", "value": round(y * POINTER_MAXIMUM / (height - 1))}},
        ]
        self.qmp_command("input-send-event", device="video0", events=position)
        time.sleep(0.05)
        for down in (True, False):
            self.qmp_command(
                "input-send-event", device="video0", events=[{"type": "btn", "data": {"down": down, "button": "left"}}]
            )
            time.sleep(0.05)
