"""Bad releases, taken as a fleet takes its updates, and the device coming
back on its own into the last loader that proved itself by a whole start.

Each release comes from a signed repository of its own on the updates disk
(tests/device/bad_releases.sh): the device's apt source names it, `apt-get
upgrade` installs it, and the session's next start runs it. Then, with no
hand at the console, the panel must show the splash and the prompt of the
kept loader, the stored choice must start, and config.txt, the shortcuts and
every support copy must be as they were. The journal, `systemctl status` and
the status file must name the failed and the running release and why.

A release is kept only once it has done the loader's whole job in one start:
its first frame, the application started, its splash kept in front of it
for two minutes and its own end with 0. So the first check begins by waiting
until the release it expects to go back to is kept.

The checks run in order on one device: a steady reboot that writes nothing,
a crash taken during a new device's first start, a crash found at a reboot, a loader
that cannot start found at a session restart, a loader that hangs with the
power cut in the middle of its rollback and the decorating pictures damaged,
loaders that crash or stop seconds after their first frame and one that
shows an error box at every start, loaders that end at once with 0, 2 or
64, and the next good release, kept, then a steady start that writes nothing; last, an application's tries to change
what the guard keeps.
The device keeps that release for the checks after these (the power cuts
and update cuts begin from the image again, after the purge).
"""
import random
import time

from checks import (CHECKS, NEEDS, assert_one_picture, exit_code_3_is_restarted_then_failed, need_valmore_started, needs,
                    loader_pid, restart_session, started, wait_for_first_start_of_this_boot, wait_for_prompt,
                    wait_for_start)
import disk_blocks
from device_facts import HOME, ROOT, SHORTCUTS, STARTED_LOG, UNIT, UPGRADE_PACKAGE_GLOB, q
from expect import expect, expect_that
from machine import log
from polling import poll_until
from power_cuts import hashes
from update_cuts import MOUNT, apt_source, provision, version

GUARD = "/var/lib/kt7-loader-guard"
STATUS_FILE = GUARD + "/status"
SOURCE = "/etc/apt/sources.list.d/kt7-release.sources"
DECORATIONS = ("/usr/share/kt7-loader/splash.png", "/usr/share/plymouth/themes/kt7-loader/splash.png")
# The helper's limit for a first frame (KT7_SESSION_FIRST_FRAME_TIMEOUT's default).
FIRST_FRAME_LIMIT = 30
# From a session's start to its loader's end: the splash and the prompt (5 s
# each), the application's start, the splash in front of it for 120 s; with
# room for the emulated machine's slower moments.
WHOLE_START_SECONDS = 240


def rollback_check(function):
    """A check of this module: they follow the reboot that brought the stored
    choice back, each leaving the device as it found it (VALMORE started),
    before the checks of the exit codes stop and restart the unit."""
    CHECKS.insert(CHECKS.index(exit_code_3_is_restarted_then_failed), function)
    return function


def release_status(machine):
    text = machine.succeed("cat %s 2>/dev/null || true" % STATUS_FILE)
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def wait_until_kept(machine, release):
    """Waits until `release` runs and is the kept release: its start has
    ended with its loader's own end; the status."""
    return poll_until(lambda: release_status(machine), WHOLE_START_SECONDS,
                      "release %s to be kept (STATE=good) after its whole start" % release,
                      until=lambda status: status.get("STATE") == "good" and status.get("KEPT_RELEASE") == release)


def take_release(machine, name):
    """`apt-get update && apt-get upgrade` from the repository `name` of the
    updates disk, as the fleet's update service runs it; the new version."""
    provision(machine)
    machine.succeed(
        "writable sh -c %s && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get --yes upgrade && sync"
        % q(apt_source("file:%s/releases/%s" % (MOUNT, name), SOURCE)),
        timeout=600,
    )
    return version(machine)


def files_of_the_device(machine):
    """config.txt, every support copy, the shortcuts' content and the kept loader."""
    result = hashes(machine)
    result["kept loader"] = machine.succeed("sha256sum %s/kt7-loader 2>&1 || true" % GUARD).split()[0]
    for name in SHORTCUTS:
        code, output = machine.execute("cat %s" % q(ROOT + "/Windows/Desktop/" + name))
        result[name] = output if code == 0 else "missing"
    return result


def journal_stamp(machine, pattern):
    """The monotonic time of the last line of this boot's journal that holds `pattern`; None for none."""
    text = machine.succeed("journalctl -b -o short-monotonic --no-pager | grep -F %s | tail -1 || true" % q(pattern))
    return float(text.split("]")[0].strip("[ ")) if text.strip() else None


def assert_rolled_back(c, bad, kept, reason, before, starts_before, trials=(1,)):
    """The kept loader runs, says so everywhere a fleet looks, shows the
    prompt, starts the stored choice; the device's files are unchanged.
    `trials`: which of its three trials the failed release may be in."""
    m = c.machine
    m.wait_for_unit(UNIT, timeout=FIRST_FRAME_LIMIT + 240)
    fleet = release_status(m)
    trial = int(fleet.get("FAILED_TRIALS") or 0)
    expect_that(trial in trials, "the failed release's trial to be one of %s" % (trials,), fleet)
    line = "rolled back: running the kept release %s; release %s failed (%d of 3 trials): %s" % (kept, bad, trial, reason)
    journal = m.succeed("journalctl -b -t kt7-loader --no-pager | grep -F 'session-client: rolled back' || true")
    expect_that(line in journal, "the journal to say %r" % line,
                lambda: "%s\n%s" % (journal, m.unit_report(UNIT, m.unit_state(UNIT))))
    status = m.succeed("systemctl status --no-pager %s | grep -F 'Status:' || true" % UNIT)
    expect_that(line in status, "systemctl status to show %r" % line, repr(status.strip()))
    expected = {"STATE": "rolled-back", "INSTALLED_RELEASE": bad, "RUNNING_RELEASE": kept, "KEPT_RELEASE": kept,
                "FAILED_RELEASE": bad, "FAILED_REASON": reason, "FAILED_TRIALS": str(trial),
                "TRIAL_RELEASE": bad, "TRIALS_LEFT": str(3 - trial)}
    expect({k: fleet.get(k) for k in expected}, expected, "the status file")
    name, _ = wait_for_start(m, starts_before)
    after = files_of_the_device(m)
    changed = {path: (before[path], after[path]) for path in before if after[path] != before[path]}
    expect(changed, {}, "the device's files that the rollback changed (before, after)")
    return name


def time_to_kept_frame(c, failed_line):
    """From the failed start's end (the helper's line) to the kept loader's
    first frame (the helper's line for it), by the journal; None when this
    boot's journal has no failed start."""
    m = c.machine
    failed = journal_stamp(m, failed_line)
    ready = journal_stamp(m, "shows its first frame")
    return None if failed is None or ready is None else ready - failed


# The device's file systems, each searched on its own: the root, and the
# state partition through the folders that it is mounted on.
SEARCHED = ("/", HOME, GUARD, "/var/lib/apt", "/var/cache/apt", "/var/lib/kt7-state")


def written_since(machine, stamp):
    """Every path of the device's file systems written, created or renamed
    since the file `stamp` was (its time or its inode's change time newer)."""
    found = machine.succeed("find {d} -xdev \\( -newer {s} -o -cnewer {s} \\) ! -path {s} -printf '%p\\n'".format(
        d=" ".join(SEARCHED), s=q(stamp)), timeout=300)
    return [path for path in found.split("\n") if path]


def files_of_the_packages(machine):
    """Every file (no folder) that kt7-loader or kt7-loader-splash installed."""
    return set(machine.succeed(
        "dpkg -L kt7-loader kt7-loader-splash | while read -r p; do [ -d \"$p\" ] || echo \"$p\"; done").split("\n"))


def of_the_package(paths, installed):
    """Those of `paths` that belong to the package: the home of kt7 (device
    root, config.txt, shortcuts, support copies, anything the X server or a
    library would put there), the guard's folder, the X server's logs, the
    files in `installed`. The stand-ins' own log is the test's. Folders the
    packages share with the system (/etc, /usr/share/doc) are not theirs to
    answer for."""
    return [path for path in paths
            if path != STARTED_LOG and (path in installed or path.startswith("/var/log/Xorg")
                                        or any(path == top or path.startswith(top + "/") for top in (HOME, GUARD)))]


def need_valmore_started_at_a_boot(c):
    """The stored choice started by a boot, as the reboot check before this
    module leaves the device. A steady boot is one like the boot before: the
    first boot after a start through the chooser still put one shader more
    into the GL driver's cache in the home of kt7 (seen on the device in a
    box), which a loader fills at its first starts and then only reads."""
    need_valmore_started(c)
    c.machine.reboot()
    name, _ = wait_for_first_start_of_this_boot(c.machine)
    expect(name, "VALMORE", "the application the loader started after the reboot")


NEEDS["VALMORE started at a boot"] = need_valmore_started_at_a_boot


@rollback_check
@needs("VALMORE started at a boot")
def a_steady_boot_changes_no_block_of_the_disk(c):
    """A boot of a device whose release is kept, after a boot like it, from
    power on through the loader's whole start (the application started, the
    loader's own end two minutes later) to the shutdown: the device's whole
    disk, every partition, is compared block by block from one power off to
    the next, and no block may differ but the state partition's record of
    its own mount. Then the file systems are searched
    for what was written, created or renamed since (the names behind any
    change), and none of it may be the package's. The search is shown to
    see a write in the home of kt7 afterwards, so an empty finding is the
    device's, not the search's."""
    m = c.machine
    wait_until_kept(m, version(m))
    # On the harness's own disk: the stamp itself is no write of the device's.
    stamp = "/var/lib/kt7-test/steady-boot"
    m.succeed("touch %s && sync" % stamp)
    identity = m.succeed("cat /etc/machine-id").strip()
    digests = []
    m.reboot(while_off=lambda: digests.append(disk_blocks.digest(m.disk)))
    m.wait_until_screen(c.pictures.shows_splash, 240, "the splash after a steady reboot")
    name, _ = wait_for_first_start_of_this_boot(m)
    expect(name, "VALMORE", "the application the loader started after a steady reboot")
    loader = loader_pid(m)
    if loader is not None:
        m.wait_until_succeeds("! kill -0 %d 2>/dev/null" % loader, WHOLE_START_SECONDS)
    written = written_since(m, stamp)
    m.reboot(while_off=lambda: digests.append(disk_blocks.digest(m.disk)))
    # Made once, at the first boot, on the state partition: the same at every boot.
    expect(m.succeed("cat /etc/machine-id").strip(), identity, "the machine's identity after two reboots")
    expect(m.succeed("cat /var/lib/kt7-state/machine-id").strip(), identity, "the identity kept on the state partition")
    changed = disk_blocks.changed_blocks(*digests)
    log("a steady boot changed %s" % ", ".join("%d blocks of %s" % (len(b), p) for p, b in changed.items()))
    log("a steady boot: the system wrote %s" % (", ".join(written) or "nothing"))
    # The state partition is mounted writable, and ext4 records every clean
    # mount in its superblock and journal, whatever the files do; beyond
    # that record no block may change, on any partition.
    record = {"state": disk_blocks.ext4_mount_record(m.disk, "state")}
    beyond = {p: [b for b in blocks if b not in record.get(p, ())][:20] for p, blocks in changed.items()}
    expect({p: b for p, b in beyond.items() if b}, {},
           "the blocks of 4 KiB that a steady boot changed beyond the state partition's mount record, by partition"
           " (the first 20 of each)")
    installed = files_of_the_packages(m)
    expect(of_the_package(written, installed), [], "what a steady boot wrote of the package's")
    probe = HOME + "/.kt7-steady-boot-probe"
    m.succeed("touch %s" % q(probe))
    try:
        seen = of_the_package(written_since(m, stamp), installed)
    finally:
        m.succeed("rm -f %s" % q(probe))
    expect_that(probe in seen, "the search to find a file just made in the home of kt7", seen)


@rollback_check
@needs("VALMORE started")
def a_bad_release_during_a_new_devices_first_start_is_rolled_back(c):
    """A fleet that updates a device the moment it first comes online does
    so while the release the device was made with is in its first start,
    before it has done a whole one. The guard's folder is made as a new
    device has it, empty: the next start keeps the installed release before
    it runs, and the status says so from its first frame on. A crashing
    release taken during that start is rolled back into it at the next.
    The device then goes back to its own release, kept, for the checks
    after this one."""
    m = c.machine
    first = version(m)
    wait_until_kept(m, first)
    before = files_of_the_device(m)
    m.succeed("systemctl stop %s && rm -rf %s/* && sync" % (UNIT, GUARD), timeout=120)
    expect(m.succeed("ls -A %s" % GUARD).strip(), "", "the guard's folder, as a new device has it")
    restart_session(c)
    expected = {"STATE": "good", "INSTALLED_RELEASE": first, "RUNNING_RELEASE": first, "KEPT_RELEASE": first}
    fleet = release_status(m)
    expect({k: fleet.get(k) for k in expected}, expected, "the status at the first frame of a new device's first start")
    line = "release %s is the device's first: it is the kept release from this start on" % first
    journal = m.succeed("journalctl -b -t kt7-loader --no-pager | grep -F %s || true" % q("is the device's first"))
    expect_that(line in journal, "the journal to say %r" % line, journal)
    m.succeed("cmp /usr/bin/kt7-loader %s/kt7-loader" % GUARD)
    bad = take_release(m, "first-crash")
    # Taken before the first start is over: its loader is still in front.
    expect_that(m.succeed("pids kt7-loader").split(), "the first start's loader still running once apt took the release",
                "no loader runs")
    starts = len(started(m))
    restart_session(c)
    wait_for_prompt(c, FIRST_FRAME_LIMIT + 120, "the kept loader's prompt")
    name = assert_rolled_back(c, bad, first, "killed by signal 11 (Segmentation fault) before its first frame", before,
                              starts)
    expect(name, "VALMORE", "the application the kept loader started (the stored choice)")
    # Back to the release the device ran: the earlier upgrade's package in
    # /root, or the image's own on the updates disk.
    package = m.succeed(
        "for f in {u} {m}/previous/kt7-loader_*.deb; do [ \"$(dpkg-deb -f \"$f\" Version)\" = {v} ] && echo \"$f\" && break;"
        " done; true".format(u=UPGRADE_PACKAGE_GLOB, m=MOUNT, v=q(first))).strip()
    expect_that(package, "the package of release %s on the device" % first, "none")
    m.succeed("DEBIAN_FRONTEND=noninteractive writable dpkg -i %s && sync" % q(package), timeout=600)
    expect(version(m), first, "the version after going back")
    restart_session(c)
    wait_until_kept(m, first)


@rollback_check
@needs("VALMORE started")
def a_release_that_crashes_at_start_is_rolled_back(c):
    m = c.machine
    kept = version(m)
    wait_until_kept(m, kept)
    before = files_of_the_device(m)
    bad = take_release(m, "crash")
    expect_that(bad != kept, "apt to install the crashing release over %s" % kept, "still %s" % bad)
    starts = len(started(m))
    c.panel.resume()
    m.reboot()
    m.wait_until_screen(c.pictures.shows_splash, 240, "the splash after the reboot into a crashing release")
    m.wait_until_screen(c.pictures.shows_prompt, FIRST_FRAME_LIMIT + 120, "the kept loader's prompt")
    c.panel.pause()
    assert_one_picture(c, c.panel.take(), "from power on to the kept loader's prompt (crashing release)")
    reason = "killed by signal 11 (Segmentation fault) before its first frame"
    name = assert_rolled_back(c, bad, kept, reason, before, starts)
    expect(name, "VALMORE", "the application the kept loader started (the stored choice)")
    took = time_to_kept_frame(c, "session-client: rolled back")
    c.timeline.note("crashing release: failed start -> kept loader's first frame %s s (journal)" %
                    ("%.1f" % took if took is not None else "?"))
    # The fleet's next update does not bring the bad release back into use.
    m.succeed("apt-get update && DEBIAN_FRONTEND=noninteractive apt-get --yes upgrade", timeout=600)
    expect(version(m), bad, "the installed release after the fleet's next update")
    expect(release_status(m).get("RUNNING_RELEASE"), kept, "the status file's running release after the fleet's next update")


@rollback_check
@needs("VALMORE started")
def a_release_that_cannot_start_is_rolled_back(c):
    """A loader built against a library the device lacks: the dynamic loader
    refuses it (exit code 127). Found at the session's next start."""
    m = c.machine
    status = release_status(m)
    kept = status.get("KEPT_RELEASE") or version(m)
    before = files_of_the_device(m)
    bad = take_release(m, "nolib")
    starts = len(started(m))
    restart_session(c)
    m.wait_until_screen(c.pictures.shows_prompt, FIRST_FRAME_LIMIT + 120, "the kept loader's prompt")
    name = assert_rolled_back(c, bad, kept, "ended with exit code 127 before its first frame", before, starts)
    expect(name, "VALMORE", "the application the kept loader started (the stored choice)")


@rollback_check
@needs("VALMORE started")
def a_hanging_release_and_a_power_cut_in_its_rollback_still_come_back(c):
    """A loader that never draws, with the decorating pictures (the root's
    splash, the boot splash's) damaged; the power is cut at a random moment
    of the start that finds it hung and hands over to the kept loader. The
    next boot tries the release again (a trial it has left) and must still
    come back into the kept loader."""
    m = c.machine
    kept = release_status(m).get("KEPT_RELEASE") or version(m)
    before = files_of_the_device(m)
    bad = take_release(m, "hang")
    for path in DECORATIONS:
        # On the root, read-only but for an update's transaction.
        m.succeed("writable sh -c %s" % q("cp %s %s.kept && printf 'not a picture' >%s" % (path, path, path)))
    m.succeed("sync")
    starts = len(started(m))
    seed = random.randrange(1 << 31)
    cut_at = random.Random(seed).uniform(0, FIRST_FRAME_LIMIT + 15)
    log("hanging release: seed %d, power cut %.1f s after the session's restart" % (seed, cut_at))
    try:
        m.succeed("systemctl reset-failed %s; systemctl --no-block restart %s" % (UNIT, UNIT))
        # The cut's drawn moment, not a wait for anything.
        time.sleep(cut_at)
        m.power_cut()
        m.start()
        m.wait_until_screen(c.pictures.shows_prompt, 2 * FIRST_FRAME_LIMIT + 240, "the kept loader's prompt after the cut")
        reason = "no first frame within %d s" % FIRST_FRAME_LIMIT
        # A failure recorded before the cut leaves the release its second
        # trial at the next boot; one cut before it, its first again.
        assert_rolled_back(c, bad, kept, reason, before, starts, trials=(1, 2))
        lines = m.succeed("journalctl -b -t kt7-loader --no-pager | grep -F 'backdrop: cannot read' || true")
        expect_that(lines.strip(), "the backdrop to say in the journal that its picture was damaged ('backdrop: cannot read')",
                    "no such line")
        took = time_to_kept_frame(c, "session-client: no first frame")
        c.timeline.note("hanging release, power cut at %.1f s (seed %d): %s" % (
            cut_at, seed, "after the boot, hung start ended -> kept loader's first frame %.1f s (journal)" % took
            if took is not None else "no hung start in this boot's journal"))
    finally:
        for path in DECORATIONS:
            m.execute("test -e {p}.kept && writable mv {p}.kept {p} && sync".format(p=path))


def rolled_back_at_a_session_restart(c, name, reason):
    """Takes the release `name`, restarts the session, and checks that the
    kept loader took over in the same start; the seconds from the failed
    start's end to the kept loader's first frame go to the timeline."""
    m = c.machine
    kept = release_status(m).get("KEPT_RELEASE") or version(m)
    before = files_of_the_device(m)
    bad = take_release(m, name)
    starts = len(started(m))
    restart_session(c)
    # A release that fails after its first frame shows its own splash and
    # prompt first: the panel tells the loaders apart only after its failure.
    failure = "session-client: rolled back: running the kept release %s; release %s failed" % (kept, bad)
    # grep reads to the end: under pipefail, grep -q's early exit would fail the pipe by journalctl's SIGPIPE.
    m.wait_until_succeeds("journalctl -b -t kt7-loader --no-pager | grep -F %s" % q(failure), 120)
    m.wait_until_screen(c.pictures.shows_prompt, FIRST_FRAME_LIMIT + 120, "the kept loader's prompt")
    started_name = assert_rolled_back(c, bad, kept, reason, before, starts)
    expect(started_name, "VALMORE", "the application the kept loader started (the stored choice)")
    took = time_to_kept_frame(c, "session-client: rolled back")
    c.timeline.note("%s release: failed start -> kept loader's first frame %s s (journal)" %
                    (name, "%.1f" % took if took is not None else "?"))


@rollback_check
@needs("VALMORE started")
def a_release_that_crashes_after_its_first_frame_is_rolled_back(c):
    """Its splash is drawn, then it dies in the splash or the prompt: a first
    frame is no proof."""
    rolled_back_at_a_session_restart(
        c, "late-crash", "killed by signal 11 (Segmentation fault) after its first frame")


@rollback_check
@needs("VALMORE started")
def a_release_that_stops_after_its_first_frame_is_rolled_back(c):
    """Its splash is drawn, then it stops: no WATCHDOG=1 for the hang limit."""
    rolled_back_at_a_session_restart(c, "late-hang", "stopped answering for 20 s after its first frame")


@rollback_check
@needs("VALMORE started")
def a_release_that_always_shows_an_error_box_is_rolled_back(c):
    """No graphics driver for it; the kept loader, which finds one, starts."""
    rolled_back_at_a_session_restart(c, "box", "showed an error box")


@rollback_check
@needs("VALMORE started")
def releases_that_end_at_once_with_0_2_or_64_are_rolled_back(c):
    """A good loader's own codes: 0 (its job done), 2 (nothing installed),
    64 (bad options). A release that gives them at once where the kept
    loader starts the stored choice, on the same device with the same
    options, has failed its trial: the kept loader takes the same start,
    one release after another."""
    for code, meaning in ((0, ""), (2, " (nothing installed)"), (64, " (bad options)")):
        rolled_back_at_a_session_restart(c, "exit-%d" % code,
                                         "ended with exit code %d%s before its first frame" % (code, meaning))


@rollback_check
@needs("VALMORE started")
def the_next_good_release_is_taken_and_kept(c):
    """The rollback holds only until a newer release: it runs at the next
    start, on trial until its loader has done its whole job, and then is the
    kept loader. A steady start after that writes nothing in the guard's
    folder."""
    m = c.machine
    good = take_release(m, "next")
    restart_session(c)
    m.wait_until_screen(c.pictures.shows_prompt, 120, "the next release's prompt")
    on_trial = release_status(m)
    expect_that(on_trial.get("KEPT_RELEASE") != good, "the next release on trial at its prompt, not kept yet", on_trial)
    status = wait_until_kept(m, good)
    expect(status.get("FAILED_RELEASE", ""), "", "the failed release in the status once the next one is kept")
    m.succeed("cmp /usr/bin/kt7-loader %s/kt7-loader" % GUARD)
    m.succeed("writable rm -f %s && apt-get update" % SOURCE, timeout=300)
    folder = "stat -c '%n %i %Z %Y' " + GUARD + "/*"
    steady = m.succeed(folder)
    restart_session(c)
    m.wait_until_screen(c.pictures.shows_prompt, 120, "the prompt of a steady start")
    expect(m.succeed(folder), steady, "the guard's folder after a steady start (name, inode, change and modification times)")


@rollback_check
@needs("VALMORE started")
def no_application_can_change_what_the_guard_keeps(c):
    """The loader and what it starts run as kt7, as every application does;
    kt7 can read the kept loader and the status, and can neither change nor
    replace them, nor stop the helper that keeps them."""
    m = c.machine
    as_kt7 = "setpriv --reuid=kt7 --regid=kt7 --init-groups sh -c %s"
    helper = m.succeed("systemctl show -p MainPID --value %s" % UNIT).strip()
    expect(m.succeed("stat -c %%U /proc/%s" % helper).strip(), "root", "the session helper's user")
    # Every other process of the session: the loader, and the application once it runs.
    cgroup = m.succeed("systemctl show -p ControlGroup --value %s" % UNIT).strip()
    users = dict(line.split() for line in m.succeed(
        "for p in $(cat /sys/fs/cgroup%s/cgroup.procs); do if u=$(stat -c %%U /proc/$p 2>/dev/null); then echo $p $u; fi; done"
        % cgroup).splitlines() if len(line.split()) == 2)
    users.pop(helper, None)
    expect_that(users, "processes of the session besides the helper", users)
    expect({pid: user for pid, user in users.items() if user != "kt7"}, {},
           "the session's processes besides the helper that are not kt7's")
    expect(m.succeed("systemctl show -p NotifyAccess --value %s" % UNIT).strip(), "main", "the unit's NotifyAccess")
    before = files_of_the_device(m)
    status = m.succeed("cat %s/status" % GUARD)
    expect(m.succeed(as_kt7 % q("cat %s/status" % GUARD)), status, "the status as kt7 reads it")

    def tries(folder):
        return {
            "rewrite the kept loader": "printf x >>%s/kt7-loader" % folder,
            "replace the kept loader": "cp /bin/true /tmp/kt7-loader && mv -f /tmp/kt7-loader %s/kt7-loader" % folder,
            "rewrite the status": "echo STATE=good >>%s/status" % folder,
            "add a candidate": "mkdir -p %s/candidate && cp /bin/true %s/candidate/kt7-loader" % (folder, folder),
        }

    def done_as_kt7(commands):
        return [what for what, command in commands.items() if m.execute(as_kt7 % q(command))[0] == 0]

    # The same tries on a copy of the folder that kt7 owns: each is one that works where it may.
    copy = "/var/tmp/kt7-guard-copy"
    m.succeed("rm -rf {c} && cp -a {g} {c} && chown -R kt7:kt7 {c}".format(c=copy, g=GUARD))
    expect(done_as_kt7(tries(copy)), list(tries(copy)), "what kt7 could do to a copy of the guard it owns")
    m.succeed("rm -rf %s" % copy)
    succeeded = done_as_kt7(dict(tries(GUARD), **{"stop the helper": "kill -STOP %s" % helper}))
    m.execute("kill -CONT %s" % helper)
    expect(succeeded, [], "what kt7 could do to the guard")
    expect(m.succeed("cat %s/status" % GUARD), status, "the status after kt7's tries")
    expect(files_of_the_device(m)["kept loader"], before["kept loader"], "the kept loader after kt7's tries")
