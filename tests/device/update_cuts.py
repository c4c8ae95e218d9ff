"""Power cuts during an update, taken the way a fleet's devices take them.

The device is handed its updates on a read-only disk (label kt7updates,
made by scripts/device): a signed apt repository (scripts/repository) with
the next version of the package, its public key, and the version the device
runs now, to go back to between rounds. Once, the device is set up as a
fleet's provisioning would: the disk mounted, the key under
/etc/apt/keyrings, an apt source that names it with Signed-By, and no other
source (the device has no network).

Each round, with the session running, `apt-get update && apt-get upgrade`
runs on the device as its update service would (after `dpkg --configure -a`:
see UPDATE), and the power is cut at a random moment of it. After the next boot, with no hand at the console, the
device must come back into the loader and start the stored choice, with
config.txt and every support copy as they were. What dpkg left is reported.
Then the next `apt-get upgrade` must finish the update. The round ends by
going back to the running version, for the next round.

The moment of each cut comes from a seed, printed, as for the other cuts.
"""
import random
import time

from checks import wait_for_first_start_of_this_boot
from device_facts import MIRTA, ROOT, STARTED_LOG, UNIT, q
from expect import expect, expect_that
from machine import log
from polling import poll_until
from power_cuts import hashes

MOUNT = "/srv/kt7-updates"
KEYRING = "/etc/apt/keyrings/kt7-archive-keyring.gpg"
# The device's updater. apt refuses to work after a dpkg run that a cut
# ended ("dpkg was interrupted, you must manually run 'dpkg --configure -a'"),
# so the updater first lets dpkg finish what it had begun, as Debian's
# unattended-upgrades does; with nothing left over that does nothing.
# apt writes its package lists without fsync. A cut within the kernel's
# writeback delay (30 s) of any `apt-get update` can leave them empty under
# an InRelease that survived: apt then fails on "Hash Sum mismatch", or,
# where it trusts the unchanged InRelease, sees no new version at all and
# the update does nothing until the repository changes (seen: a cut 0.9 s
# into an update, soon after an earlier `apt-get update`). The lists are only a
# cache of the repository, so the updater drops them and fetches them whole
# at every run, and flushes them before dpkg starts.
# The root is read-only: dpkg alone, outside apt, gets it writable through
# the device's root-writable (apt's own runs of dpkg do through its hook).
WRITABLE = "/usr/lib/kt7-device/root-writable"
UPDATE = ("{w} begin && {{ dpkg --configure -a; code=$?; {w} end; [ $code -eq 0 ]; }}"
          " && rm -rf /var/lib/apt/lists/* && apt-get update && sync && apt-get --yes upgrade").format(w=WRITABLE)
# The update took 9 to 23 s under software emulation: most cuts fall inside
# it, some just after it.
CUT_WINDOW_SECONDS = 15


class CutDue(Exception):
    """The drawn moment of the cut came before the update ended."""


def apt_source(uri, path):
    """The shell command that writes the deb822 apt source of `uri` at
    `path`, naming the device's own release as its suite (from
    /etc/os-release), as a fleet's provisioning writes it per release."""
    return ("printf 'Types: deb\\nURIs: %s\\nSuites: %%s\\nComponents: main\\nSigned-By: %s\\n'"
            " \"$(. /etc/os-release && echo \"$VERSION_CODENAME\")\" >%s" % (uri, KEYRING, path))


def provision(machine):
    """The update source, as a fleet's provisioning sets it up, with the
    root writable for it; again, it changes nothing."""
    machine.succeed("writable sh -c %s" % q(
        "mkdir -p {m} /etc/apt/keyrings"
        " && {{ grep -q kt7updates /etc/fstab || echo 'LABEL=kt7updates {m} ext4 ro,nofail 0 0' >>/etc/fstab; }}"
        " && systemctl daemon-reload && {{ mountpoint -q {m} || mount {m}; }}"
        " && install -m 0644 {m}/repository/kt7-archive-keyring.gpg {k}"
        # The image's sources (one-line or deb822) are set aside: apt ignores
        # files of another name.
        " && for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources;"
        " do [ ! -e \"$f\" ] || mv \"$f\" \"$f.without-network\"; done"
        " && {source}"
        " && sync".format(m=MOUNT, k=KEYRING,
                          source=apt_source("file:%s/repository" % MOUNT, "/etc/apt/sources.list.d/kt7.sources"))
    ))


def version(machine):
    return machine.succeed("dpkg-query -W -f '${Version}' kt7-loader").strip()


def dpkg_state(machine):
    """What dpkg says of the package, and its audit of the database."""
    status = " ".join(machine.succeed("dpkg-query -W -f '${db:Status-Abbrev} ${Version}' kt7-loader").split())
    audit = machine.execute("dpkg --audit")[1].strip()
    journal = machine.succeed("ls /var/lib/dpkg/updates | wc -l").strip()
    return "%s, %s entries in dpkg's journal%s" % (
        status, journal, "; dpkg --audit: " + " / ".join(audit.splitlines()[:3]) if audit else "")


def go_back(machine, running):
    machine.succeed(
        "DEBIAN_FRONTEND=noninteractive writable dpkg -i {m}/previous/kt7-loader_*.deb && sync".format(m=MOUNT), timeout=600
    )
    expect(version(machine), running, "the version after going back")


def one_round(machine, pictures, number, seed, running, next_version):
    rng = random.Random(seed)
    cut_at = rng.uniform(0, CUT_WINDOW_SECONDS)
    before = hashes(machine)
    log("update cut %d: seed %d, cut %.1f s after the update began" % (number, seed, cut_at))
    began = time.monotonic()
    machine.succeed(
        "systemd-run --unit=kt7-update-%d --collect --setenv=DEBIAN_FRONTEND=noninteractive sh -c %s"
        % (number, q(UPDATE))
    )
    # The update's end, if it comes before the cut, for the outcome.
    ended = None
    remaining = began + cut_at - time.monotonic()
    if remaining > 0:
        try:
            poll_until(lambda: machine.execute("systemctl is-active -q kt7-update-%d" % number)[0], remaining,
                       "the update to end before its cut", until=lambda code: code != 0, interval=0.2, failure=CutDue)
            ended = time.monotonic() - began
        except CutDue:
            pass
    # The cut falls at its drawn moment, the update ended or not: a chosen
    # moment, not a wait.
    time.sleep(max(0.0, began + cut_at - time.monotonic()))
    machine.power_cut()

    # No hand at the console: the device boots into the loader on its own.
    machine.start()
    left = dpkg_state(machine)
    log("update cut %d: after the boot, dpkg has %s" % (number, left))
    machine.wait_until_screen(pictures.shows_splash, 240, "the splash after the update's power cut")
    machine.wait_for_unit(UNIT)
    name, _ = wait_for_first_start_of_this_boot(machine)
    after = hashes(machine)
    expected = "MIRTA" if after["config.txt"] == MIRTA else "VALMORE"
    expect(name, expected, "the application started with %r stored" % after["config.txt"])
    for path, content in before.items():
        expect(after[path], content, "%s after the update's cut (unchanged)" % path)
    at_boot = version(machine)

    # The next update finishes what the cut left.
    code, output = machine.execute("DEBIAN_FRONTEND=noninteractive sh -c %s" % q(UPDATE), timeout=900)
    expect_that(code == 0, "the next update after the cut to succeed", "exit %d:\n%s" % (code, output[-3000:]))
    expect(version(machine), next_version, "the version after the next update")
    audit = machine.execute("dpkg --audit")[1].strip()
    expect(audit, "", "dpkg --audit after the next update")
    go_back(machine, running)
    when = "after the update ended (%.1f s)" % ended if ended is not None else "during the update"
    return "cut %4.1f s %s: dpkg left %s; the loader came back running %s" % (cut_at, when, left, at_boot)


def run_update_cuts(machine, pictures, count, seed, outcomes):
    """count rounds; (seed, outcome) appended to outcomes as they end."""
    # From a settled device: the boot's own start has stored its choice.
    machine.wait_until_succeeds("test -s %s && test -s %s" % (STARTED_LOG, q(ROOT + "/config.txt")), 300)
    provision(machine)
    running = version(machine)
    machine.succeed("apt-get update", timeout=300)
    candidate = machine.succeed("apt-cache policy kt7-loader | sed -n 's/^ *Candidate: //p'").strip()
    # The repository's suite of the device's release has the next version;
    # the other release's has a higher one, which the device must not see.
    expect(candidate, running + "+upgrade1", "the candidate for the device's release in the repository")
    rng = random.Random(seed)
    for number in range(1, count + 1):
        round_seed = rng.randrange(1 << 31)
        outcome = one_round(machine, pictures, number, round_seed, running, candidate)
        log("update cut %d (seed %d): %s; the next update finished it" % (number, round_seed, outcome))
        outcomes.append((round_seed, outcome))
