"""Whole-system updates on the tests' device: two machines, each booted from a
fresh copy of the tests' disk, with a network card that leads to the fleet's
release server (release_server.py serving one of the release folders that
build_image.sh made: the recipe's release.sh's next version, the bad ones of
bad_system_releases.sh and the failing ones of failing_system_releases.sh).
The checks of one machine run in turn, each from where the one before left
the device, as a device in the field goes from one update to the next.

The update writes the next version into the other root slot and its boot
files onto the ESP, with the running system untouched; the next boot tries
it, and a loader's whole start on it keeps it, while the version it came
from stays bootable. A version that cannot get there is given up, after its
tries or at a trial boot's deadline, and the old one boots by itself; a
newer version is still taken after that. A release that is not the fleet's
whole and signed is refused with nothing written."""
import glob
import os
import random
import threading
import time
import traceback

from boot_disk import EMPTY_SLOT
from device_facts import ROOT, VALMORE, q
from expect import expect, expect_that
from machine import Machine, log
from polling import poll_until

STATUS = "/usr/lib/kt7-device/system-trial status"
UPDATE_UNIT = "kt7-system-update.service"
ENTRIES = "/boot/efi/loader/entries"


def serve(c, release):
    """The release server serves this folder of the image's releases from
    the next connection on (None: a server that is down)."""
    served = c.machine.release_folder
    if os.path.lexists(served):
        os.unlink(served)
    os.symlink(os.path.join(c.image, "releases", release) if release else os.path.join(c.image, "no-such-folder"),
               served)


def system_status(m):
    """The device's system status (system-trial status) as a dict."""
    lines = m.succeed(STATUS, timeout=120).splitlines()
    return dict(line.split("=", 1) for line in lines if "=" in line)


def listing(m, folder):
    return sorted(m.succeed("ls -1 %s" % q(folder)).split())


def root_slots(m):
    return [label for label in listing(m, "/dev/disk/by-partlabel") if label.startswith("kt7_") or label == EMPTY_SLOT]


def updated_to(c, release):
    """An update to this release from the release server: its root written
    into the slot that is not running, its entry on the ESP with all three
    tries. Returns the running version and the one written."""
    m = c.machine
    serve(c, release)
    running = system_status(m)["SYSTEM_VERSION"]
    version = release_version(c, release)
    begun = time.monotonic()
    m.succeed("systemctl start %s" % UPDATE_UNIT, timeout=1800)
    log("the update to %s took %.0f s" % (version, time.monotonic() - begun))
    expect((root_slots(m), listing(m, ENTRIES)),
           (sorted(["kt7_" + running, "kt7_" + version]), sorted(["kt7_%s.conf" % running, "kt7_%s+3-0.conf" % version])),
           "the root slots and the boot entries after the update")
    return running, version


def release_sums(c, release):
    """The release's files and their SHA-256, from its SHA256SUMS."""
    with open(os.path.join(c.image, "releases", release, "SHA256SUMS")) as f:
        return {name: digest for digest, name in (line.split() for line in f if line.strip())}


def whole_on_the_esp(c, m, release, files):
    """Expects these files on the ESP (path under /boot/efi: the release's
    name) to be each the release's, byte for byte: a name that a cut left
    empty or short is no file of the release."""
    sums = release_sums(c, release)
    seen = m.succeed("cd /boot/efi && sha256sum %s" % " ".join(q(path) for path in sorted(files)))
    digests = {path: digest for digest, path in (line.split() for line in seen.splitlines())}
    expect({path: digests.get(path) for path in files}, {path: sums[name] for path, name in files.items()},
           "the new version's files on the ESP, each as its release has it")


def choose_an_application(m):
    """The choice stored as the loader stores it, and flushed, so that the
    next boot's loader starts the application by itself and makes its whole
    start."""
    m.succeed("printf '%%s' %s >%s && chown kt7:kt7 %s && sync"
              % (q(VALMORE), q(ROOT + "/config.txt"), q(ROOT + "/config.txt")))


def a_good_next_system_is_kept_through_a_power_cut_at_its_blessing_and_the_old_one_still_boots(c):
    """The next version, written by an update (made already where the check
    before left it so), is tried at the next boot. Its power is cut at a
    drawn moment from the loader's proof to a little after the blessing
    that it leads to: the next boot is its next try, or its first steady
    boot, with one entry for it, never one with a counter and one without.
    It is kept, and the version it came from still boots."""
    m = c.machine
    before = system_status(m)
    nxt = release_version(c, "next")
    if before.get("SYSTEM_TRIAL") == nxt:
        # Where the power cut of the check before came after the update.
        log("the next version is on its first try already")
        running = [entry for entry in listing(m, ENTRIES) if not entry.startswith("kt7_%s+" % nxt)][0][4:-5]
    else:
        expect((before.get("SYSTEM_SLOT"), "SYSTEM_TRIAL" in before), ("kt7_" + before["SYSTEM_VERSION"], False),
               "the slot the device boots before the update, a trial")
        running, _ = updated_to(c, "next")
        boot_files = listing(m, "/boot/efi/kt7")
        for name in ("kt7_%s.vmlinuz" % nxt, "kt7_%s.initrd" % nxt):
            expect_that(name in boot_files, "%s on the ESP" % name, boot_files)
        expect(system_status(m).get("SYSTEM_NEXT"), nxt, "the version the next boot tries")
        choose_an_application(m)
        m.reboot()
    trial = system_status(m)
    log("the trial boot's status: %s" % trial)
    expect((trial["SYSTEM_VERSION"], trial.get("SYSTEM_SLOT"), trial.get("SYSTEM_TRIAL"), trial.get("SYSTEM_TRIES_LEFT")),
           (nxt, "kt7_" + nxt, nxt, "2"), "the first trial boot of the next version: version, slot, trial, tries left")
    # The proof is published, then system-trial sees it (it looks every
    # 2 s), boot-complete.target is reached and systemd-bless-boot mounts
    # the ESP and renames the entry: all within a few seconds.
    seed = random.randrange(1 << 32)
    moment = random.Random(seed).uniform(0.0, 6.0)
    m.wait_until_succeeds("test -e /run/kt7-system/proven", timeout=900, interval=0.2)
    proven = time.monotonic() - m.power_on_time
    time.sleep(moment)
    m.power_cut()
    m.start()
    entries = listing(m, ENTRIES)
    ours = [entry for entry in entries if entry == "kt7_%s.conf" % nxt or entry.startswith("kt7_%s+" % nxt)]
    log("power cut %.1f s after the loader's proof (%.0f s after power on; seed %d): the entries then %s"
        % (moment, proven, seed, entries))
    expect(len(ours), 1, "entries of the new version after the cut (%s)" % entries)
    expect_that(ours[0] in ("kt7_%s.conf" % nxt, "kt7_%s+1-2.conf" % nxt),
                "the new version kept, or on its next try", entries)
    whole_on_the_esp(c, m, "next", {"loader/entries/" + ours[0]: "kt7_%s.conf" % nxt})
    expect(system_status(m)["SYSTEM_VERSION"], nxt, "the version booted after the cut")
    kept = poll_until(lambda: system_status(m), 900, "the trial kept after a loader's whole start",
                      until=lambda status: status.get("SYSTEM_TRIAL_STATE") == "kept" or "SYSTEM_TRIAL" not in status,
                      interval=5)
    log("the new version was kept %.0f s after power on" % (time.monotonic() - m.power_on_time))
    expect(listing(m, ENTRIES), sorted(["kt7_%s.conf" % running, "kt7_%s.conf" % nxt]),
           "the boot entries once the trial is kept (no counter on the new one)")
    expect_that("SYSTEM_GIVEN_UP" not in kept, "no version given up", kept)

    # The version it came from still boots: once, by the boot loader's
    # one-shot choice; the next boot is the new version's again.
    m.succeed("bootctl set-oneshot kt7_%s.conf" % running)
    m.reboot()
    expect(system_status(m)["SYSTEM_VERSION"], running, "the version booted by the one-shot choice")
    m.reboot()
    after = system_status(m)
    expect((after["SYSTEM_VERSION"], "SYSTEM_TRIAL" in after), (nxt, False), "the kept version, booted steadily")


def a_system_that_finds_no_root_is_given_up_and_the_old_one_boots_by_itself(c):
    m = c.machine
    running, bad = updated_to(c, "bad/noroot")
    # Each try: the firmware, the boot loader's count, the initramfs's wait
    # for a root that is not there, and its reboot (panic=10); then the old
    # version, with no one at the device.
    power_ons = m.reboot(reboots=3)
    expect(power_ons, 4, "power ons until the shell answered: three tries of the new version, then the old one")
    status = system_status(m)
    log("after the tries: %s" % status)
    expect((status["SYSTEM_VERSION"], "SYSTEM_TRIAL" in status, status.get("SYSTEM_GIVEN_UP")), (running, False, bad),
           "the running version, a trial, the version given up")
    expect_that("never came far enough" in status.get("SYSTEM_GIVEN_UP_REASON", ""), "why it was given up", status)
    expect(listing(m, ENTRIES), sorted(["kt7_%s.conf" % running, "kt7_%s+0-3.conf" % bad]),
           "the entries once its tries are spent")
    m.wait_for_unit("kt7-loader.service", timeout=300)
    # The version given up is not fetched and tried again.
    labels = root_slots(m)
    m.succeed("systemctl start %s" % UPDATE_UNIT, timeout=600)
    expect((root_slots(m), listing(m, ENTRIES)),
           (labels, sorted(["kt7_%s.conf" % running, "kt7_%s+0-3.conf" % bad])),
           "the slots and the entries after another update from the same server")


def a_power_cut_during_an_update_leaves_a_whole_system_and_the_update_is_made_again(c):
    """A cut at a drawn moment of the update, from its first download to a
    little after its last file on the ESP: each of the new version's files
    there is whole or absent. The next boot is the old version's, and the
    update is then made again; or, where the cut came after the entry was
    whole, the new version's first try, with all its entry names."""
    m = c.machine
    serve(c, "next")
    running = system_status(m)["SYSTEM_VERSION"]
    nxt = release_version(c, "next")
    choose_an_application(m)
    seed = random.randrange(1 << 32)
    # The update takes about 50 s under emulation: a moment within it, or
    # just after its last write.
    moment = random.Random(seed).uniform(0.0, 60.0)
    log("power cut %.1f s into the update (seed %d)" % (moment, seed))
    m.succeed("systemctl --no-block start %s" % UPDATE_UNIT)
    time.sleep(moment)
    m.power_cut()
    m.start()
    status = system_status(m)
    log("after the cut: %s" % status)
    entries = listing(m, ENTRIES)
    files = listing(m, "/boot/efi/kt7")
    labels = listing(m, "/dev/disk/by-partlabel")
    expect_that("kt7_%s.conf" % running in entries, "the running version's entry", entries)
    ours = [entry for entry in entries if entry.startswith("kt7_%s+" % nxt)]
    written = {"kt7/" + name: name for name in files if name.startswith("kt7_%s." % nxt)}
    written.update({"loader/entries/" + entry: "kt7_%s.conf" % nxt for entry in ours})
    if written:
        whole_on_the_esp(c, m, "next", written)
    if ours:
        # The entry comes last: all it names is there.
        expect_that("kt7_" + nxt in labels and all("kt7_%s.%s" % (nxt, kind) in files for kind in ("vmlinuz", "initrd")),
                    "the new version's slot, kernel and initramfs beside its entry", (labels, files))
    if status["SYSTEM_VERSION"] == nxt:
        log("the cut came after the update had made the new version whole: this boot is its first try")
        expect((ours, status.get("SYSTEM_TRIAL"), status.get("SYSTEM_TRIES_LEFT")),
               (["kt7_%s+2-1.conf" % nxt], nxt, "2"), "the new version's first try: its entry, trial, tries left")
        return
    expect((status["SYSTEM_VERSION"], ours, status.get("SYSTEM_NEXT")), (running, [], None),
           "the version booted after the cut, an entry of the new version, a version for the next boot")
    m.wait_for_unit("kt7-loader.service", timeout=300)
    begun = time.monotonic()
    m.succeed("systemctl start %s" % UPDATE_UNIT, timeout=1800)
    log("the update made again took %.0f s" % (time.monotonic() - begun))
    expect(listing(m, ENTRIES), sorted(["kt7_%s.conf" % running, "kt7_%s+3-0.conf" % nxt]),
           "the entries after the update made again")
    expect(system_status(m).get("SYSTEM_NEXT"), nxt, "the version the next boot tries")


def release_version(c, release):
    """The version of the release in this folder of the image's releases."""
    entries = glob.glob(os.path.join(c.image, "releases", release, "kt7_*.conf"))
    expect(len(entries), 1, "boot entries in the release %s" % release)
    return os.path.basename(entries[0])[len("kt7_"):-len(".conf")]


def updated_to_its_last_try(c, release):
    """An update to this release, whose entry is then set to its last try:
    the three tries are counted by the check of a system that finds no
    root, and the others here wait for one failed boot, not three. After a
    version given up before (a check before on the machine), it is the
    newer version that the device still takes, in the slot of the one given
    up. Returns the running version and the one on trial."""
    m = c.machine
    choose_an_application(m)
    running, version = updated_to(c, release)
    m.succeed("mv %s/kt7_%s+3-0.conf %s/kt7_%s+1-2.conf && sync" % (ENTRIES, version, ENTRIES, version))
    return running, version


def back_on(m, running, version, reason):
    """The old version booted by itself, the one tried given up and why."""
    status = system_status(m)
    log("after the try of %s: %s" % (version, status))
    expect((status["SYSTEM_VERSION"], "SYSTEM_TRIAL" in status, status.get("SYSTEM_GIVEN_UP")), (running, False, version),
           "the running version, a trial, the version given up")
    expect_that(reason in status.get("SYSTEM_GIVEN_UP_REASON", ""), "why it was given up: %s" % reason, status)
    expect(listing(m, ENTRIES), sorted(["kt7_%s.conf" % running, "kt7_%s+0-3.conf" % version]),
           "the entries once its tries are spent")
    m.wait_for_unit("kt7-loader.service", timeout=300)


def a_system_whose_kernel_panics_is_given_up_and_the_old_one_boots_by_itself(c):
    """Its first process ends at once: the kernel panics and, by the entry's
    panic=, boots again, into the old version."""
    m = c.machine
    running, version = updated_to_its_last_try(c, "bad/panic")
    with open(m.console_log, "rb") as f:
        f.seek(0, os.SEEK_END)
        console_before = f.tell()
    power_ons = m.reboot(reboots=1)
    expect(power_ons, 2, "power ons until the shell answered: the new version's last try, then the old one")
    with open(m.console_log, "rb") as f:
        f.seek(console_before)
        console = f.read().decode(errors="replace")
    expect_that("Kernel panic - not syncing" in console, "the new version's kernel panicked (console.log)",
                console[-2000:])
    back_on(m, running, version, "never came far enough")


def given_up_at_its_deadline(c, release, reason):
    """A release of failing_system_releases.sh, whose system boots but gets
    no loader's whole start: its trial boot gives its try up at the
    deadline and boots again, and the old version boots, with the status
    saying which version was given up and why."""
    m = c.machine
    running, version = updated_to_its_last_try(c, release)
    m.reboot()
    tried_at = m.power_on_time
    trial = system_status(m)
    log("the trial boot of %s: %s" % (version, trial))
    expect((trial["SYSTEM_VERSION"], trial.get("SYSTEM_TRIAL"), trial.get("SYSTEM_TRIES_LEFT"),
            trial.get("SYSTEM_TRIAL_STATE")), (version, version, "0", "waiting for a loader's whole start"),
           "the trial boot: version, trial, tries left, its state")
    m.reboot_by_itself(900, "the trial boot's deadline")
    log("the trial boot of %s gave its try up %.0f s after its power on" % (version, m.power_on_time - tried_at))
    back_on(m, running, version, reason)


def a_system_whose_display_never_starts_is_given_up_at_its_deadline(c):
    given_up_at_its_deadline(c, "failing/nodisplay", "its display (the X server) never started")


def a_system_whose_loader_never_proves_itself_is_given_up_at_its_deadline(c):
    given_up_at_its_deadline(c, "failing/noproof", "no loader made its whole start on it")


# Each refused with the running system, the other slot's label and the ESP
# as they were: (folder, what it is).
REFUSED = [
    ("bad/unsigned", "a manifest without its signature"),
    ("bad/forged", "a manifest signed by a key the device does not know"),
    ("bad/mismatch", "a root image whose hash is not the manifest's"),
    ("bad/truncated", "a root image cut short"),
    (None, "a server that is down"),
]


def releases_that_are_not_the_fleets_whole_and_signed_are_refused_with_nothing_written(c):
    m = c.machine
    running = system_status(m)["SYSTEM_VERSION"]
    labels = listing(m, "/dev/disk/by-partlabel")
    esp = (listing(m, ENTRIES), listing(m, "/boot/efi/kt7"))
    expect_that(EMPTY_SLOT in labels, "the empty slot before the updates", labels)
    for release, what in REFUSED:
        serve(c, release)
        code, _ = m.execute("systemctl start %s" % UPDATE_UNIT, timeout=1800)
        status = system_status(m)
        log("%s: %s" % (what, status.get("SYSTEM_UPDATE_ERROR")))
        expect_that(code != 0, "the update refused: %s" % what, status)
        expect_that(status.get("SYSTEM_UPDATE_RESULT") not in (None, "success") and status.get("SYSTEM_UPDATE_ERROR"),
                    "the status saying why the update from %s failed" % what, status)
        expect((status["SYSTEM_VERSION"], listing(m, "/dev/disk/by-partlabel"), (listing(m, ENTRIES),
               listing(m, "/boot/efi/kt7"))), (running, labels, esp),
               "the running version, the slots' labels and the ESP after %s" % what)
        m.succeed("systemctl reset-failed %s" % UPDATE_UNIT)


# The machines, each with its checks in the order they run on it (the
# versions rising): the first refuses bad releases, is cut during an update
# and keeps the next version, then gives up a newer one; the second gives up
# one version after another and still takes the newer. About as long as
# each other (13 min under emulation), side by side.
MACHINES = [
    [
        releases_that_are_not_the_fleets_whole_and_signed_are_refused_with_nothing_written,
        a_power_cut_during_an_update_leaves_a_whole_system_and_the_update_is_made_again,
        a_good_next_system_is_kept_through_a_power_cut_at_its_blessing_and_the_old_one_still_boots,
        a_system_whose_display_never_starts_is_given_up_at_its_deadline,
    ],
    [
        a_system_that_finds_no_root_is_given_up_and_the_old_one_boots_by_itself,
        a_system_whose_loader_never_proves_itself_is_given_up_at_its_deadline,
        a_system_whose_kernel_panics_is_given_up_and_the_old_one_boots_by_itself,
    ],
]
NAMES = [check.__name__ for checks in MACHINES for check in checks]


class SystemUpdateContext:
    def __init__(self, machine, image):
        self.machine = machine
        self.image = image


def new_machine(image, folder, arch, accelerator):
    os.makedirs(folder, exist_ok=True)
    machine = Machine(image, folder, arch)
    machine.accelerator = accelerator
    # One processor each, so that the two machines side by side have a
    # core each; and software emulation's wrong runs of the kernel's code
    # patching (machine.py), which need a second processor, cannot spend a
    # try of a counted boot.
    machine.processors = 1
    machine.records = None
    machine.release_folder = os.path.join(folder, "served")
    return machine


def run_machine(image, folder, arch, checks, passed, failed, accelerator):
    """One machine's checks in turn, from a fresh copy of the tests' disk.
    After a failure the next check gets a machine of its own, from a fresh
    disk."""
    machine = None
    for turn, check in enumerate(checks, 1):
        begun = time.monotonic()
        try:
            if machine is None:
                # Short: the machine's sockets are named in it.
                machine = new_machine(image, "%s.%d" % (folder, turn), arch, accelerator)
                context = SystemUpdateContext(machine, image)
                serve(context, "next")
                machine.start()
            check(context)
            passed.append(check.__name__)
            log("PASS %s (%.0f s)" % (check.__name__, time.monotonic() - begun))
        except Exception:  # noqa: BLE001 - every failure is reported, then the next check runs
            failed.append(check.__name__)
            log("FAIL %s (%.0f s)\n%s" % (check.__name__, time.monotonic() - begun, traceback.format_exc()))
            if machine is not None and machine.process is not None and machine.process.poll() is None:
                code, text = machine.execute("journalctl -b -o short-monotonic --no-pager", timeout=120)
                with open(os.path.join(machine.workdir, "journal.txt"), "w") as f:
                    f.write(text)
                log("the device's journal: %s" % os.path.join(machine.workdir, "journal.txt"))
            if machine is not None:
                machine.shutdown()
            machine = None
    if machine is not None:
        machine.shutdown()


def run_system_updates(image, workdir, arch, chosen, passed, failed, accelerator=None):
    """The chosen checks, on their machines. The machines run side by side:
    most of their time is the devices' own waits (a download, a boot, a
    trial's deadline), and each has its own disk, network and release
    server. A device of Debian 12 has none: its updates are apt's, in
    place."""
    if not os.path.isdir(os.path.join(image, "releases")):
        log("no whole-system releases for this device's Debian release: its system-update checks do not apply")
        return
    machines = []
    for number, checks in enumerate(MACHINES, 1):
        checks = [check for check in checks if check.__name__ in chosen]
        if checks:
            machines.append(threading.Thread(
                target=run_machine, name="system updates %d" % number,
                args=(image, os.path.join(workdir, str(number)), arch, checks, passed, failed, accelerator)))
    for machine in machines:
        machine.start()
    for machine in machines:
        machine.join()
