"""Whole-system updates on the tests' device: a machine of its own, booted
from a fresh copy of the tests' disk, with a network card that leads to the
fleet's release server (release_server.py serving a release folder that
build_image.sh made with the recipe's release.sh). The update writes the
next version into the empty root slot and its boot files onto the ESP,
with the running system untouched; the next boot tries it, and a loader's
whole start on it keeps it, while the version it came from stays bootable."""
import os
import time
import traceback

from device_facts import ROOT, VALMORE, q
from expect import expect, expect_that
from machine import Machine, log
from polling import poll_until

STATUS = "/usr/lib/kt7-device/system-trial status"
UPDATE_UNIT = "kt7-system-update.service"
ENTRIES = "/boot/efi/loader/entries"


def system_status(m):
    """The device's system status (system-trial status) as a dict."""
    lines = m.succeed(STATUS, timeout=120).splitlines()
    return dict(line.split("=", 1) for line in lines if "=" in line)


def listing(m, folder):
    return sorted(m.succeed("ls -1 %s" % q(folder)).split())


def a_good_next_system_is_tried_then_kept_and_the_old_one_still_boots(c):
    m = c.machine
    before = system_status(m)
    running = before["SYSTEM_VERSION"]
    nxt = running + ".1"
    expect(before.get("SYSTEM_SLOT"), "kt7_" + running, "the slot the device boots, before the update")
    expect_that("SYSTEM_TRIAL" not in before, "no trial before the update", before)
    # The choice stored as the loader stores it, so that the trial boot's
    # loader starts the application by itself and makes its whole start.
    m.succeed("printf '%%s' %s >%s && chown kt7:kt7 %s" % (q(VALMORE), q(ROOT + "/config.txt"), q(ROOT + "/config.txt")))
    begun = time.monotonic()
    m.succeed("systemctl start %s" % UPDATE_UNIT, timeout=1800)
    log("the update took %.0f s" % (time.monotonic() - begun))
    labels = listing(m, "/dev/disk/by-partlabel")
    expect([label for label in labels if label.startswith("kt7_") or label == "_empty"],
           sorted(["kt7_" + running, "kt7_" + nxt]), "the root slots after the update")
    expect(listing(m, ENTRIES), sorted(["kt7_%s.conf" % running, "kt7_%s+3-0.conf" % nxt]),
           "the boot entries after the update")
    for name in ("kt7_%s.vmlinuz" % nxt, "kt7_%s.initrd" % nxt):
        expect_that(name in listing(m, "/boot/efi/kt7"), "%s on the ESP" % name, listing(m, "/boot/efi/kt7"))
    expect(system_status(m).get("SYSTEM_NEXT"), nxt, "the version the next boot tries")

    m.reboot()
    trial = system_status(m)
    log("the trial boot's status: %s" % trial)
    expect((trial["SYSTEM_VERSION"], trial.get("SYSTEM_SLOT"), trial.get("SYSTEM_TRIAL"), trial.get("SYSTEM_TRIES_LEFT")),
           (nxt, "kt7_" + nxt, nxt, "2"), "the first trial boot of the next version: version, slot, trial, tries left")
    kept = poll_until(lambda: system_status(m), 900, "the trial kept after a loader's whole start",
                      until=lambda status: status.get("SYSTEM_TRIAL_STATE") == "kept", interval=5)
    log("the trial boot was kept %.0f s after power on" % (time.monotonic() - m.power_on_time))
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


CHECKS = [a_good_next_system_is_tried_then_kept_and_the_old_one_still_boots]
NAMES = [check.__name__ for check in CHECKS]


class SystemUpdateContext:
    def __init__(self, machine):
        self.machine = machine


def run_system_updates(image, workdir, arch, chosen, passed, failed, accelerator=None):
    """The chosen checks, each on a machine of its own from a fresh copy of
    the tests' disk, its release server serving the release it updates to.
    A device of Debian 12 has none: its updates are apt's, in place."""
    if not os.path.isdir(os.path.join(image, "releases")):
        log("no whole-system releases for this device's Debian release: its system-update checks do not apply")
        return
    for number, check in enumerate(CHECKS, 1):
        if check.__name__ not in chosen:
            continue
        begun = time.monotonic()
        # Short: the machine's sockets are named in it.
        folder = os.path.join(workdir, str(number))
        os.makedirs(folder, exist_ok=True)
        machine = Machine(image, folder, arch)
        machine.accelerator = accelerator
        machine.records = None
        machine.release_folder = os.path.join(image, "releases", "next")
        try:
            machine.start()
            check(SystemUpdateContext(machine))
            passed.append(check.__name__)
            log("PASS %s (%.0f s)" % (check.__name__, time.monotonic() - begun))
        except Exception:  # noqa: BLE001 - every failure is reported, then the next check runs
            failed.append(check.__name__)
            log("FAIL %s (%.0f s)\n%s" % (check.__name__, time.monotonic() - begun, traceback.format_exc()))
            if machine.process is not None and machine.process.poll() is None:
                code, text = machine.execute("journalctl -b -o short-monotonic --no-pager", timeout=120)
                with open(os.path.join(folder, "journal.txt"), "w") as f:
                    f.write(text)
                log("the device's journal: %s" % os.path.join(folder, "journal.txt"))
        finally:
            machine.shutdown()
