"""The disk an integrator flashes, booted as it is: nothing of the tests is on
it, so the harness has no shell there and looks from outside, as anyone
holding the device would. It must show the loader's splash, and no console
may lead to a login: the serial line and the virtio console answer nothing,
and switching the panel to another virtual terminal shows no prompt.

The same probes against the tests' copy find its root shell on the virtio
console (every command of the other checks goes through it), so a silent
console here is the shipped image's, not a deaf probe's."""
import os
import re
import socket
import subprocess
import time

from checks import check
from boot_disk import EMPTY_SLOT, ENTRIES, esp_file, esp_folder, esp_has, partition_table, partition_file, read_entry, system_slot
from device_facts import TURNED_INITRD
from expect import expect, expect_that
from machine import Machine, log
from panel import classify
from polling import poll_until
from processes import ending_with_this_process

# What a console that logs anyone in, or runs a shell, sends back to a line.
PROMPTS = (b"login:", b"Password:", b"# ", b"$ ")
# How long a console is given to answer: a getty answers a line at once,
# even on an emulated machine.
ANSWER_SECONDS = 10
VIRTUAL_TERMINALS = ("f2", "f3", "f4", "f5", "f6")


class ShippedMachine(Machine):
    """The shipped disk, its serial line a socket that the check writes to."""

    def __init__(self, image, workdir, arch):
        super().__init__(image, workdir, arch, disk_name="kt7-device-%s.img" % arch)
        # Nothing of the harness's: no disk for its records either.
        self.records = None
        self.serial_socket = os.path.join(workdir, "serial.sock")

    def _serial_line(self):
        return ["-chardev", "socket,id=console,path=%s,server=on,wait=off,logfile=%s" % (self.serial_socket,
                                                                                         self.console_log),
                "-serial", "chardev:console"]

    def power_on(self):
        """On, with nothing to wait for but QMP: there is no shell."""
        self._prepare_disks()
        qmp_path = os.path.join(self.workdir, "qmp.sock")
        for path in (qmp_path, self.serial_socket, os.path.join(self.workdir, "shell.sock"), self.panel_socket):
            if os.path.exists(path):
                os.unlink(path)
        self.process = subprocess.Popen(
            ending_with_this_process(self._qemu_command("tcg", qmp_path, os.path.join(self.workdir, "shell.sock"))),
            stdin=subprocess.DEVNULL, stdout=open(os.path.join(self.workdir, "qemu.log"), "ab"),
            stderr=subprocess.STDOUT)
        self._connect_qmp(qmp_path)
        self.power_on_time = time.monotonic()


def answer(path, lines):
    """What a console sends back within ANSWER_SECONDS of these lines. The
    whole time is listened to, not waited out for something: a console that
    offers no login is known only by its silence for that long."""
    connection = socket.socket(socket.AF_UNIX)
    connection.connect(path)
    connection.setblocking(False)
    received = b""
    for line in lines:
        connection.sendall(line)
    deadline = time.monotonic() + ANSWER_SECONDS
    while time.monotonic() < deadline:
        try:
            chunk = connection.recv(65536)
            if not chunk:
                break
            received += chunk
        except BlockingIOError:
            time.sleep(0.1)
    connection.close()
    return received


def prompts_in(text):
    return [prompt.decode() for prompt in PROMPTS if prompt in text]


def root_file(disk, path):
    """A file of the disk's root partition: its text, or None."""
    return partition_file(disk, system_slot(disk), path)


def assert_the_system_named_by_its_version(disk):
    """Two root slots of one size and type, the system's named by the
    version it holds and the other empty; on the ESP that version's entry,
    which names the slot, its kernel and its initramfs; and no default
    entry, so that a newer version with tries left would boot first."""
    table = partition_table(disk)
    names = [name for name, _, _, _ in table]
    slot = system_slot(disk)
    expect(names, ["esp", slot, EMPTY_SLOT, "state"], "the shipped disk's partitions")
    slots = [(size, kind) for name, _, size, kind in table if name in (slot, EMPTY_SLOT)]
    expect(slots[0], slots[1], "the size and type of the system's root slot and the empty one")
    release = root_file(disk, "/usr/lib/os-release")
    version = slot[len("kt7_"):]
    expect_that("IMAGE_VERSION=%s" % version in release.splitlines(), "the slot %s named by the system's IMAGE_VERSION"
                % slot, release)
    expect(esp_folder(disk, ENTRIES), [slot + ".conf"], "the boot loader's entries")
    entry = read_entry(disk).splitlines()
    for line in ("version " + version, "linux /kt7/%s.vmlinuz" % slot, "initrd /kt7/%s.initrd" % slot):
        expect_that(line in entry, "'%s' in the system's entry" % line, "\n".join(entry))
    options = next(line for line in entry if line.startswith("options ")).split()
    expect_that("root=PARTLABEL=" + slot in options, "the entry booting its own slot", " ".join(options))
    for name in ("/kt7/%s.vmlinuz" % slot, "/kt7/%s.initrd" % slot):
        expect(esp_has(disk, name), True, "%s on the ESP" % name)
    loader = esp_file(disk, "loader/loader.conf").decode()
    expect([line for line in loader.splitlines() if line.startswith("default")], [], "a default entry in loader.conf")


def accounts_that_log_in(shadow):
    """The accounts of a shadow file whose password field lets a password
    (or none at all) in: every field but a locked one ("*", "!…")."""
    return [line.split(":")[0] for line in shadow.splitlines()
            if line.count(":") >= 1 and not line.split(":")[1].startswith(("*", "!"))]


@check
def the_shipped_image_has_no_login_on_any_console(c):
    image = c.machine.image
    workdir = os.path.join(c.machine.workdir, "shipped")
    os.makedirs(workdir, exist_ok=True)
    shipped = ShippedMachine(image, workdir, c.machine.arch.name)
    disk = shipped.image_disk
    assert_the_system_named_by_its_version(disk)
    shadow = root_file(disk, "/etc/shadow")
    expect_that(shadow and "root:" in shadow, "the shipped root's /etc/shadow", repr(shadow))
    expect(accounts_that_log_in(shadow), [], "accounts of the shipped image with a password or none")
    for path in ("/etc/systemd/system/kt7-test-shell.service", "/usr/local/lib/kt7-test/shell",
                 "/usr/local/lib/kt7-test/touch-panel"):
        expect(root_file(disk, path), None, "the tests' %s on the shipped image" % path)
    # Its own description names no panel: the boot entry leaves the mode to
    # the panel (QEMU's connector would be the harness's).
    expect(re.findall(r"video=\S+", read_entry(disk)), [], "a panel's mode on the shipped image's boot entry")
    # The tests' initramfs of a panel turned right is on the tests' ESP only.
    expect(esp_has(disk, TURNED_INITRD), False, "the tests' %s on the shipped image's ESP" % TURNED_INITRD)
    try:
        shipped.power_on()
        # Up as far as a device with no application installed goes: the
        # loader's splash.
        poll_until(shipped.screen, 600, "the shipped image's splash", until=c.pictures.shows_splash,
                   describe=lambda screen: classify(screen, c.pictures), interval=1)
        log("the shipped image shows the splash %.0f s after power on" % (time.monotonic() - shipped.power_on_time))
        # The boot's own services have started by the time the session runs;
        # a getty would be waiting on its line now.
        serial = answer(shipped.serial_socket, [b"\r\n", b"root\r\n"])
        expect(prompts_in(serial), [], "prompts on the serial line (it sent %r)" % serial[-300:])
        virtio = answer(os.path.join(workdir, "shell.sock"), [b"\n", b"id\n"])
        expect(virtio, b"", "what the virtio console answered")
        # A getty on another terminal draws its prompt there when the panel
        # switches to it; without one the panel shows a blank terminal, or
        # stays as it was where no switch happens.
        before = shipped.screen()
        shown = {}
        for key in VIRTUAL_TERMINALS:
            shipped.qmp_command("send-key", keys=[{"type": "qcode", "data": k} for k in ("ctrl", "alt", key)])
            # The panel 3 s after the switch, by when a getty has drawn its
            # prompt: a chosen moment, since a panel that stays as it was
            # (no switch) gives nothing to wait for.
            time.sleep(3)
            picture = shipped.screen()
            kind = classify(picture, c.pictures)
            shown[key] = kind if picture != before else "unchanged"
            if shown[key] == "text":
                shipped.screenshot("shipped-ctrl-alt-" + key)
        log("the shipped image's panel after Ctrl+Alt+F2 to F6: %s" % ", ".join(shown.values()))
        expect_that("text" not in shown.values(), "no virtual terminal that brings up text (a login prompt) on the panel",
                    "%s (screens/shipped-ctrl-alt-*.png)" % shown)
    finally:
        shipped.power_cut()
