"""The integrator's example device: the disk that scripts/image builds from
the README's example description (dist/image/example/my-device.conf), with
its two applications in the device root, its portrait panel turned right,
its blanking and its version, and a fleet source: the device in a box's
updates repository, given with --set as an integrator gives their own
(build_example.sh).

First the disk to flash is read as it was built, with no boot: the boot
entry, the settings, the system's version, the fleet's source and key, the
device root's owners and modes. Then the harness's copy of it (the same
tree with the harness's shell) is booted on a portrait panel: the panel
shows the splash turned from power on, taps on the chooser start the
example's own applications, and apt finds the next release in the fleet's
source."""
import gzip
import hashlib
import lzma
import os
import re
import subprocess
import tempfile
import time
import traceback

from boot_disk import entry_path, esp_file, owner_and_mode, partition_file, partitions, read_entry, system_slot
from checks import assert_one_picture, restart_session, server_blanking, wait_for_prompt
from device_facts import PanelPictures, button_centre, q
from expect import expect, expect_that
from machine import Machine, log
from panel import PanelRecorder
from pictures import screen_size, write_png
from polling import poll_until
from timeline import Timeline

PORTRAIT = (800, 1280)
ROOT = "/var/lib/kt7-loader/device"
UPDATES = "/srv/kt7-updates"
# What build_example.sh gives the example description on top of its own.
FLEET = "file:%s/repository" % UPDATES
# The one file of the package file build_example.sh gives the example.
PACKAGE_FILE = "/usr/share/kt7-example-tool/README"
# What the example's applications say when they start (its device-root/).
STARTED = {"VALMORE": "VALMORE (example) started", "MIRTA": "MIRTA (example) started"}


def initramfs_members(data):
    """(name, content) of an initramfs: uncompressed cpio (newc) archives,
    then the one compressed archive (gzip, what the device's minimal system
    makes without zstd) that holds the rest."""
    pos = 0
    while pos < len(data):
        while pos < len(data) and data[pos] == 0:
            pos += 1
        if pos == len(data):
            return
        if data[pos:pos + 6] == b"070701":
            names, size = int(data[pos + 94:pos + 102], 16), int(data[pos + 54:pos + 62], 16)
            name = data[pos + 110:pos + 110 + names - 1].decode()
            start = (pos + 110 + names + 3) & ~3
            yield name, data[start:start + size]
            pos = (start + size + 3) & ~3
        elif data[pos:pos + 2] == b"\x1f\x8b":
            yield from initramfs_members(gzip.decompress(data[pos:]))
            return
        else:
            raise AssertionError("the initramfs has a part that is neither cpio nor gzip at byte %d: %r"
                                 % (pos, data[pos:pos + 4]))


def the_example_disk_holds_what_its_description_says(example):
    """The disk to flash, read as built."""
    disk = os.path.join(example, "kt7-device-amd64.img")
    if not os.path.exists(disk):
        disk = os.path.join(example, "kt7-device-arm64.img")
    entry = read_entry(disk)
    expect(system_slot(disk), "kt7_2027.1", "the example's root slot, named by its version")
    expect(re.findall(r"video=\S+", entry), ["video=Virtual-1:800x1280"], "the panel on the boot entry " + entry_path(disk))
    # The boot splash in the initramfs turned as the panel is (right: a
    # quarter turn clockwise).
    scripts = [content for name, content in initramfs_members(esp_file(disk, "/kt7/kt7_2027.1.initrd"))
               if name.endswith("themes/kt7-loader/kt7-loader.script")]
    expect([line for script in scripts for line in script.decode().splitlines() if line.startswith("turn =")],
           ["turn = 1;"], "the boot splash's turn in the initramfs")
    slot = system_slot(disk)
    settings = partition_file(disk, slot, "/etc/default/kt7-loader")
    for line in ("KT7_DISPLAY_ROTATION=right", "KT7_DISPLAY_BLANK_AFTER=600"):
        expect_that(line in settings.splitlines(), "%s in the image's /etc/default/kt7-loader" % line, settings)
    release = partition_file(disk, slot, "/usr/lib/os-release")
    for line in ("IMAGE_ID=my-device", "IMAGE_VERSION=2027.1"):
        expect_that(line in release.splitlines(), "%s in the image's os-release" % line, release)
    expect(partition_file(disk, slot, "/etc/hostname"), "my-device\n", "the image's host name")
    source = partition_file(disk, slot, "/etc/apt/sources.list.d/fleet.sources")
    expect_that(source and "URIs: %s\n" % FLEET in source and "Signed-By: /etc/apt/keyrings/fleet.gpg\n" in source,
                "the fleet's apt source in the image", source)
    expect_that(partition_file(disk, slot, "/etc/apt/keyrings/fleet.gpg"), "the fleet's key in the image", None)
    # The integrator's own package file (build_example.sh makes it).
    expect(partition_file(disk, slot, PACKAGE_FILE), "installed from the description's package file\n",
           "the file of the example's own package")
    # The device root on the state partition: root's, but where the loader
    # writes, which is the loader's user's.
    passwd = partition_file(disk, slot, "/etc/passwd")
    kt7 = next(line.split(":") for line in passwd.splitlines() if line.startswith("kt7:"))
    user = (int(kt7[2]), int(kt7[3]))
    device = "/kt7-loader/device"
    for path, wanted in (
        ("", user + (0o755,)),
        ("/Mounted Volume", (0, 0, 0o755)),
        ("/Mounted Volume/Release", user + (0o755,)),
        ("/Mounted Volume/Release/QM.exe", (0, 0, 0o755)),
        ("/Mounted Volume/Mirta", user + (0o755,)),
        ("/Mounted Volume/Mirta/PLV.exe", (0, 0, 0o755)),
        ("/Mounted Volume/ZuzEriz/KT7", (0, 0, 0o755)),
        ("/Mounted Volume/ZuzEriz/KT7/GeoShiftLib.dll", (0, 0, 0o644)),
    ):
        expect(owner_and_mode(disk, "state", device + path), wanted, "owner, group and mode of the device root's "
               + (path or "top"))
    release = os.path.join(example, "kt7-release-" + os.path.basename(disk)[len("kt7-device-"):-len(".img")])
    if os.path.isdir(release):
        the_release_beside_the_disk_is_its_system(disk, release, slot, "2027.1")


def the_release_beside_the_disk_is_its_system(disk, release, slot, version):
    """The release folder that scripts/image wrote beside the disk: signed
    with the key whose public part the image checks releases with, every
    file as its manifest says, the root image the disk's own slot, and the
    image set up to take the next release from the description's server."""
    system = "kt7_" + version
    files = sorted(name for name in os.listdir(release))
    expect(files, sorted(["SHA256SUMS", "SHA256SUMS.gpg"] + [system + suffix for suffix in (
        ".conf", ".initrd", ".root.raw.xz", ".vmlinuz")]), "the release folder's files")
    with tempfile.TemporaryDirectory() as scratch:
        keyring = os.path.join(scratch, "import-pubring.gpg")
        with open(keyring, "w") as f:
            f.write("")
        subprocess.run(["debugfs", "-R", "dump /etc/systemd/import-pubring.gpg %s" % keyring,
                        "%s?offset=%d" % (disk, partitions(disk)[slot][0])], check=True, capture_output=True)
        checked = subprocess.run(["gpgv", "--keyring", keyring, os.path.join(release, "SHA256SUMS.gpg"),
                                  os.path.join(release, "SHA256SUMS")], capture_output=True, text=True)
    expect_that(checked.returncode == 0, "the release's manifest signed with the key the image checks with",
                checked.stderr)
    summed = subprocess.run(["sha256sum", "--check", "--quiet", "SHA256SUMS"], cwd=release, capture_output=True, text=True)
    expect_that(summed.returncode == 0, "every file of the release as its manifest says", summed.stdout + summed.stderr)
    with open(os.path.join(release, system + ".conf")) as f:
        expect(f.read(), read_entry(disk), "the release's entry, the disk's own")
    expect(open(os.path.join(release, system + ".initrd"), "rb").read(), esp_file(disk, "/kt7/%s.initrd" % system),
           "the release's initramfs, the disk's own")
    # The root image, unpacked, is what the disk's slot begins with.
    offset, size = partitions(disk)[slot]
    unpacked, on_disk = hashlib.sha256(), hashlib.sha256()
    length = 0
    with lzma.open(os.path.join(release, system + ".root.raw.xz")) as image, open(disk, "rb") as whole:
        whole.seek(offset)
        while True:
            chunk = image.read(4 << 20)
            if not chunk:
                break
            length += len(chunk)
            unpacked.update(chunk)
            on_disk.update(whole.read(len(chunk)))
    expect(unpacked.hexdigest(), on_disk.hexdigest(), "the release's root image and the disk's slot %s" % slot)
    expect_that(length < size, "the root image smaller than its slot (%d of %d bytes)" % (length, size), None)
    log("the example's release: a root image of %d MiB in a download of %d MiB" % (
        length >> 20, os.path.getsize(os.path.join(release, system + ".root.raw.xz")) >> 20))
    transfer = partition_file(disk, slot, "/etc/sysupdate.d/10-root.transfer") or ""
    expect_that("Path=http://10.0.2.100\n" in transfer, "the description's release server in the image's transfers",
                transfer)


def boot_the_example_device(example, workdir, arch, updates, pictures, accelerator):
    """The harness's copy of the example disk, on its portrait panel, with
    its panel recorded from before the power on, booted with the accelerator
    that booted the device in a box (None: found anew)."""
    machine = Machine(example, workdir, arch, panel=PORTRAIT, read_only_disks=[updates])
    machine.accelerator = accelerator
    # Nothing records the example's starts but its own journal.
    machine.records = None
    machine.video, machine.turn = "bochs-display", "right"
    recorder = PanelRecorder(machine.panel_socket, PanelPictures(pictures, "right"), workdir, machine.screens)
    recorder.start()
    machine.start()
    return machine, recorder


def the_example_device_shows_its_splash_turned_from_power_on(c):
    m = c.machine
    wait_for_prompt(c, 240, "the example device's prompt, turned right")
    samples = c.panel.take()
    # As the panel shows it, turned, for whoever looks at the run.
    write_png(os.path.join(m.screens, "example-prompt-on-the-panel.png"), m.panel_picture())
    expect(m.screen()[:2], screen_size(PORTRAIT, "right"), "the X screen on the example's portrait panel")
    assert_one_picture(c, samples, "the example device's panel turned right, from power on")


def the_example_device_runs_with_its_description(c):
    """What the description set, as the running device has it: the X
    server's blanking, the system's name and version."""
    m = c.machine
    blanking = server_blanking(m)
    expect_that("screen saver: after 600 s" in blanking, "the X server blanking after 600 s", blanking)
    release = m.succeed(". /etc/os-release && echo \"$IMAGE_ID $IMAGE_VERSION\" && cat /proc/sys/kernel/hostname").split()
    expect(release, ["my-device", "2027.1", "my-device"], "the running system's IMAGE_ID, IMAGE_VERSION and host name")


def journal_lines(m, text):
    return int(m.succeed("journalctl -b -t kt7-loader -o cat --no-pager | grep -c -F %s || true" % q(text)).strip())


def taps_on_the_example_device_start_its_own_applications(c):
    m = c.machine
    for name in ("MIRTA", "VALMORE"):
        restart_session(c)
        wait_for_prompt(c, 120, "the example device's prompt")
        m.send_key("pgdn")
        m.wait_until_screen(c.pictures.shows_chooser, 60, "the example device's chooser")
        write_png(os.path.join(m.screens, "example-chooser-before-%s.png" % name.lower()), m.panel_picture())
        before = journal_lines(m, STARTED[name])
        m.tap(*button_centre(name, screen_size(PORTRAIT, "right")[0]))
        poll_until(lambda: journal_lines(m, STARTED[name]), 60, "'%s' in the session's journal" % STARTED[name],
                   until=lambda count: count > before, describe=lambda count: "%d such lines" % count)
    # The loader wrote where it may, as its user: the stored choice and the
    # support copies beside the application.
    for path in ("config.txt", "Mounted Volume/Release/GeoShift.exe", "Mounted Volume/Mirta/GeoShiftLib.dll"):
        expect(m.succeed("stat -c %%U %s" % q(ROOT + "/" + path)).strip(), "kt7", "the owner of the device's " + path)
    expect(m.succeed("cat %s" % q(ROOT + "/config.txt")), "Mounted Volume\\Release\\QM.exe", "the stored choice")


def the_example_devices_apt_takes_the_fleets_next_release(c):
    m = c.machine
    m.succeed("mountpoint -q {u} || mount {u}".format(u=UPDATES))
    # Debian's own sources are out of reach (the device has no network):
    # apt is asked of the fleet's source alone.
    m.succeed("mkdir -p /run/kt7-fleet && cp /etc/apt/sources.list.d/fleet.sources /run/kt7-fleet/"
              " && apt-get update -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=/run/kt7-fleet",
              timeout=300)
    policy = m.succeed("apt-cache policy -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=/run/kt7-fleet"
                       " kt7-loader")
    version = m.succeed("dpkg-query -W -f '${Version}' kt7-loader").strip()
    expect_that("Candidate: %s+upgrade1\n" % version in policy and FLEET in policy,
                "apt's candidate, the next release, from the fleet's source %s" % FLEET, policy)


CHECKS = [
    the_example_device_shows_its_splash_turned_from_power_on,
    the_example_device_runs_with_its_description,
    taps_on_the_example_device_start_its_own_applications,
    the_example_devices_apt_takes_the_fleets_next_release,
]
NAMES = ["the_example_disk_holds_what_its_description_says"] + [check.__name__ for check in CHECKS]


class ExampleContext:
    def __init__(self, machine, pictures, panel):
        self.machine = machine
        self.pictures = pictures
        self.panel = panel
        self.timeline = Timeline()


def run_one(name, function, passed, failed, machine=None):
    """One check, reported as the device's others are; after a failure the
    example device's journal of this boot, for the post-mortem."""
    begun = time.monotonic()
    try:
        function()
        passed.append(name)
        log("PASS %s (%.0f s)" % (name, time.monotonic() - begun))
    except Exception:  # noqa: BLE001 - every failure is reported, then the next check runs
        failed.append(name)
        log("FAIL %s (%.0f s)\n%s" % (name, time.monotonic() - begun, traceback.format_exc()))
        if machine is not None and machine.process is not None and machine.process.poll() is None:
            path = os.path.join(machine.workdir, "journal-%s.txt" % name)
            code, text = machine.execute("journalctl -b -o short-monotonic --no-pager", timeout=120)
            with open(path, "w") as f:
                f.write(text)
            log("the example device's journal: " + path)


def run_example(example, workdir, arch, updates, pictures, chosen, passed, failed, accelerator=None):
    """The example's checks that `chosen` names: the disk's first, then the
    booted ones on one boot."""
    if "the_example_disk_holds_what_its_description_says" in chosen:
        run_one("the_example_disk_holds_what_its_description_says",
                lambda: the_example_disk_holds_what_its_description_says(example), passed, failed)
    booted = [check for check in CHECKS if check.__name__ in chosen]
    if not booted:
        return
    os.makedirs(workdir, exist_ok=True)
    machine, recorder = None, None
    try:
        machine, recorder = boot_the_example_device(example, workdir, arch, updates, pictures, accelerator)
        log("the example device booted")
        context = ExampleContext(machine, pictures, recorder)
        for check in booted:
            run_one(check.__name__, lambda check=check: check(context), passed, failed, machine)
    except Exception as error:  # noqa: BLE001 - a boot that fails fails every check it would have held
        for check in booted:
            if check.__name__ not in passed + failed:
                failed.append(check.__name__)
        log("FAIL the example device's boot: %s" % error)
    finally:
        if recorder:
            recorder.stop()
        if machine:
            machine.shutdown()
