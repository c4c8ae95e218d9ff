"""Ordered checks of one booted device, sharing the boot where they do not
interfere. Each check is a function of a Context; it fails by raising.

In their order, each check leaves the device as the next one needs it. Each
also declares what it needs (@needs), and the runner brings the device there
first whenever the check before it in this order did not just pass on this
boot, so that every check also runs alone (--checks NAME)."""
import os
import time

from device_facts import (
    APP_FOLDERS,
    BUTTON_CENTRES,
    DISPLAY_UNIT,
    HOME,
    MIRTA,
    OPTIONS_FILE,
    ROOT,
    SHORTCUTS,
    STARTED_LOG,
    SUPPORT_FILES,
    SUPPORT_SOURCE,
    UNIT,
    UPGRADE_PACKAGE_GLOB,
    VALMORE,
    q,
)
from expect import expect, expect_that, expect_unit
from panel import PanelReport, lit_fraction, modes_other_than_the_panel
from pictures import write_png
from polling import poll_until
from timeline import x_server_start

DROP_IN = "/run/systemd/system/kt7-loader.service.d/test.conf"


# Under emulation, Xorg's modesetting driver without glamor clears the screen
# when it starts; the display's backdrop puts the splash back once the server
# answers. Longer black than this is a fault of the handover, and so is a
# black that the samples around it cannot show to be shorter.
LONGEST_BLACK_SECONDS = 0.3
# The X server's start clears the panel until the backdrop is painted: 0.3
# to 1.17 s seen under software emulation, by the samples around it, over
# five boots. Given only to the black that the server's start, as systemd
# recorded it, falls in or comes right before (PanelReport.problems); every
# other black stays within LONGEST_BLACK_SECONDS.
HANDOVER_BLACK_SECONDS = 1.5
# The emulated machine holds the sampler up now and then, most around
# systemd's start (up to 1.52 s seen, the same picture on both sides):
# longer than this, and the recording could not tell what the panel showed.
# Only for a gap with the same picture on both sides: across a change of
# picture anything could have been shown in between.
UNSEEN_SECONDS = 2.0


class Context:
    def __init__(self, machine, pictures, timeline, panel):
        self.machine = machine
        self.pictures = pictures
        self.timeline = timeline
        self.panel = panel


# -- helpers on the device --------------------------------------------------


def started(machine, this_boot=False):
    """The stand-in applications' starts so far, or those of this boot:
    [(name, pid)]."""
    # The stand-ins append without syncing: after a power cut the log may
    # end in a block of zeros where the last line was, which is dropped.
    text = machine.succeed("tr -d '\\000' <%s 2>/dev/null || true; echo; cat /proc/sys/kernel/random/boot_id" % STARTED_LOG)
    lines = [line.split() for line in text.splitlines() if line.strip()]
    boot = lines.pop()[0]
    return [(f[0], int(f[1])) for f in lines if len(f) == 3 and (not this_boot or f[2] == boot)]


def wait_for_first_start_of_this_boot(machine, timeout=300):
    machine.wait_until_succeeds("grep -a -q \"$(cat /proc/sys/kernel/random/boot_id)\" %s" % STARTED_LOG, timeout)
    return started(machine, this_boot=True)[0]


def wait_for_start(machine, count_before, timeout=180):
    """Waits until one more application has started; its (name, pid)."""
    machine.wait_until_succeeds(
        "test $(tr -d '\\000' <%s 2>/dev/null | awk 'NF == 3' | wc -l) -gt %d" % (STARTED_LOG, count_before), timeout
    )
    return started(machine)[-1]


def loader_pid(machine):
    output = machine.succeed("pids kt7-loader").split()
    return int(output[-1]) if output else None


def device_file(machine, path):
    return machine.succeed("cat %s" % q(ROOT + "/" + path))


def end_loader(machine, pid):
    """Ends the loader's two minutes in front early, through its own close
    path: SIGTERM closes the window and the loader exits with 0."""
    machine.succeed("kill -TERM %d" % pid)
    machine.wait_until_succeeds("! kill -0 %d 2>/dev/null" % pid, 60)


def set_unit_environment(machine, *assignments, unit_settings=()):
    lines = "[Unit]\\n" + "".join("%s\\n" % u for u in unit_settings)
    lines += "[Service]\\n" + "".join("Environment=%s\\n" % a for a in assignments)
    machine.succeed("mkdir -p %s && printf '%s' >%s && systemctl daemon-reload" % (DROP_IN.rsplit("/", 1)[0], lines, DROP_IN))


def clear_unit_environment(machine):
    machine.succeed("rm -f %s && systemctl daemon-reload" % DROP_IN)


def assert_one_picture(c, samples, what, from_power_on=True):
    """Of this boot, from the panel's mode set on: never the console, a
    cursor or white, never another mode, black only for moments after the
    first splash (PanelReport.problems)."""
    report = PanelReport(samples, c.machine.panel, boot=c.machine.qemu_pid(), from_power_on=from_power_on)
    origin = c.machine.power_on_time
    c.timeline.note("the panel, %s (seconds after power on):\n%s" % (what, report.describe(origin)))
    # Only a boot starts the X server; after an application it stays up, and
    # no black is its doing.
    x_server, within = x_server_start(c.machine) if from_power_on else (None, 0.0)
    problems = report.problems(LONGEST_BLACK_SECONDS, origin, HANDOVER_BLACK_SECONDS, UNSEEN_SECONDS,
                               x_server_start=x_server, x_server_within=within)
    if problems:
        raise AssertionError("%s: %s\n%s" % (what, "; ".join(problems), report.describe(origin)))
    return report


def running_loader_errors(machine):
    """The lines of error boxes that the running loader has reported, from
    its start on (to the second: the unit's restart delay keeps an earlier
    loader's lines further back)."""
    return machine.succeed(
        "pid=$(pids kt7-loader | tail -1); [ -n \"$pid\" ] || exit 0;"
        " start=$(( $(awk '/^btime/ {print $2}' /proc/stat) + $(cut -d' ' -f22 /proc/$pid/stat) / $(getconf CLK_TCK) ));"
        " journalctl -b -t kt7-loader --since @$start -o cat --no-pager | grep 'Error: ' || true"
    ).strip()


def wait_for_prompt(c, timeout, what):
    """The prompt, known by its own picture. An error box of the loader
    where the prompt should come fails at once, with the box's line from
    the journal. The prompt lasts seconds under emulation, so the device is
    asked only while the screen shows neither the splash nor the prompt."""
    m = c.machine

    def prompt_or_box(screen):
        if c.pictures.shows_prompt(screen):
            return True
        if not c.pictures.shows_splash(screen):
            errors = running_loader_errors(m)
            if errors:
                write_png(os.path.join(m.screens, "error-box-instead-of-the-prompt.png"), screen)
                raise AssertionError("%s: the loader showed an error box (screens/error-box-instead-of-the-prompt.png):"
                                     "\n%s" % (what, errors))
        return False

    return m.wait_until_screen(prompt_or_box, timeout, what)


def session_processes(machine):
    """Every process of the session's user outside the user's service
    manager (user@UID.service, which logind stops on its own some seconds
    after the user's last session)."""
    lines = machine.succeed("user_processes kt7").strip().splitlines()
    left = []
    for line in lines:
        pid = line.split()[0]
        code, cgroup = machine.execute("cat /proc/%s/cgroup" % pid)
        if code == 0 and "/user@" not in cgroup:
            left.append(line + "  " + cgroup.strip())
    return "\n".join(left)


# -- the checks ---------------------------------------------------------------

CHECKS = []


def check(function):
    CHECKS.append(function)
    return function


def needs(*names):
    """What a check needs of the device, by the names in NEEDS, in the order
    in which they are brought about."""

    def declare(function):
        function.needs = names
        return function

    return declare


# -- what checks need, and how the device is brought there -------------------


def restart_session(c):
    """A new session of the unit, as after a boot: the splash, then the
    prompt. Returns once the new loader's first frame is on the panel."""
    m = c.machine
    before = m.unit_property(UNIT, "InvocationID")
    # --no-block, and no look for the loader's process (a walk through /proc
    # that takes seconds under emulation): the splash and the prompt last
    # five seconds each. The unit is active again at the new loader's first
    # frame (its READY=1), under a new invocation.
    m.succeed("systemctl reset-failed %s; systemctl --no-block restart %s" % (UNIT, UNIT))
    m.wait_until_succeeds(
        "test \"$(systemctl show -P InvocationID {u})\" != {b} && test \"$(systemctl show -P ActiveState {u})\" = active"
        .format(u=UNIT, b=q(before)), 240, 0.2)


def need_fresh_boot(c):
    if c.checks_this_boot:
        # The panel is watched from the power on, as at the first boot.
        c.panel.resume()
        c.machine.reboot()


def need_unit_stopped(c):
    c.machine.succeed("systemctl stop %s; systemctl reset-failed %s" % (UNIT, UNIT), timeout=120)


def need_prompt_coming(c):
    restart_session(c)


def need_chooser(c):
    restart_session(c)
    wait_for_prompt(c, 120, "the prompt")
    c.machine.send_key("pgdn")
    c.machine.wait_until_screen(c.pictures.shows_chooser, 60, "the chooser")


def need_nothing_stored(c):
    c.machine.succeed("systemctl stop %s && rm -f %s" % (UNIT, q(ROOT + "/config.txt")), timeout=120)


def start_through_the_chooser(c, name):
    before = len(started(c.machine))
    need_chooser(c)
    c.machine.tap(*BUTTON_CENTRES[name])
    started_name, _ = wait_for_start(c.machine, before)
    expect(started_name, name, "the application started by a tap on its button")


def need_mirta_started(c):
    start_through_the_chooser(c, "MIRTA")


def need_valmore_started(c):
    start_through_the_chooser(c, "VALMORE")


def need_session_ended_with_0(c):
    """The loader and then the application ended in this boot's session, so
    that the unit restarted the session on its own."""
    m = c.machine
    start_through_the_chooser(c, "MIRTA")
    _, application = started(m)[-1]
    restarts = int(m.unit_property(UNIT, "NRestarts"))
    end_loader(m, loader_pid(m))
    m.succeed("kill -TERM %d" % application)
    m.wait_until_succeeds("test $(systemctl show -P NRestarts %s) -gt %d" % (UNIT, restarts), 120)
    m.wait_for_unit(UNIT)


NEEDS = {
    "fresh boot": need_fresh_boot,
    "unit stopped": need_unit_stopped,
    "prompt coming": need_prompt_coming,
    "chooser": need_chooser,
    "nothing stored": need_nothing_stored,
    "MIRTA started": need_mirta_started,
    "VALMORE started": need_valmore_started,
    "session ended with 0": need_session_ended_with_0,
}


# The splash and the prompt last seconds each: the screen is watched from
# the boot on, and slower questions to the device come after the keys.


@check
@needs("fresh boot")
def splash_fills_the_panel(c):
    screen = c.machine.wait_until_screen(c.pictures.shows_splash, 240, "the splash")
    c.machine.screenshot("1-splash")
    expect(screen[:2], c.machine.panel, "the size of the screen that shows the splash")


@check
@needs("prompt coming")
def page_down_in_the_prompt_opens_the_chooser(c):
    wait_for_prompt(c, 60, "the prompt")
    c.machine.screenshot("2-prompt")
    c.machine.send_key("pgdn")
    c.machine.wait_until_screen(c.pictures.shows_chooser, 60, "the chooser")
    c.machine.screenshot("3-chooser")


@check
@needs("fresh boot")
def the_panel_shows_one_picture_from_power_on_to_the_chooser(c):
    m = c.machine
    if not c.pictures.shows_chooser(m.screen()):
        # Alone, after the fresh boot: the road to the chooser first.
        wait_for_prompt(c, 240, "the prompt")
        m.send_key("pgdn")
        m.wait_until_screen(c.pictures.shows_chooser, 60, "the chooser")
    c.panel.pause()
    report = assert_one_picture(c, c.panel.take(), "from power on to the chooser")
    c.timeline.panel_seen(m, report.first_panel_time, report.first_splash_time)


@check
@needs("nothing stored", "chooser")
def down_and_enter_start_the_chosen_application(c):
    before = len(started(c.machine))
    # Nothing stored yet: VALMORE, the first, is highlighted; Down moves to MIRTA.
    c.machine.send_key("down")
    c.machine.wait_until_screen(
        lambda screen: c.pictures.shows_chooser(screen) and c.pictures.highlighted(screen) == ["MIRTA"], 30,
        "MIRTA highlighted in the chooser after Down")
    c.machine.screenshot("4-chooser-mirta")
    c.machine.send_key("ret")
    name, _ = wait_for_start(c.machine, before)
    expect(name, "MIRTA", "the application that Down and Enter started")
    c.machine.wait_until_screen(c.pictures.shows_splash, 60, "the splash over the started application")


@check
@needs("fresh boot")
def unit_is_active_on_the_panel_mode(c):
    """The unit active, and the panel in the mode of its first mode set
    since the power on, as the panel recorder saw it, and now."""
    m = c.machine
    m.wait_for_unit(UNIT)
    c.timeline.record_boot(m)
    changes = c.panel.mode_changes(m.qemu_pid())
    modes = [s.mode for s in changes]
    recorded = "the modes recorded in this boot: " + (", ".join("%dx%d" % mode for mode in modes) or "none")
    # Before the kernel's first mode set the display has QEMU's own mode.
    expect_that(modes and modes[0] != m.panel, "a recording of this boot from before the panel's first mode set",
                recorded)
    expect_that(m.panel in modes, "the panel's mode %dx%d set in this boot" % m.panel, recorded)
    expect(modes_other_than_the_panel(changes, m.panel, from_power_on=True), [],
           "modes other than the panel's since its first mode set (%s)" % recorded)
    expect(m.screen()[:2], m.panel, "the panel's mode with the unit active")


@check
@needs("MIRTA started")
def files_of_a_start_are_right(c):
    expect(device_file(c.machine, "config.txt"), MIRTA, "config.txt")
    for name, content in SHORTCUTS.items():
        expect(device_file(c.machine, "Windows/Desktop/" + name), content, "the shortcut " + name)
    for folder in APP_FOLDERS.values():
        for name in SUPPORT_FILES:
            c.machine.succeed("cmp %s %s" % (q(ROOT + "/" + SUPPORT_SOURCE + "/" + name), q(ROOT + "/" + folder + "/" + name)))
    owners = c.machine.succeed("stat -c %%U %s %s" % (q(ROOT + "/config.txt"), q(ROOT + "/Windows/Desktop/MIRTA.lnk")))
    expect(owners.split(), ["kt7", "kt7"], "the owners of config.txt and MIRTA.lnk")


def root_mount_options(machine):
    return machine.succeed("findmnt -no OPTIONS /").strip().split(",")


@check
def the_root_is_read_only_but_for_an_update(c):
    """Every boot mounts the root read-only; apt's hook makes it writable
    for dpkg's transaction alone, through the device's root-writable, and
    read-only again after it."""
    m = c.machine
    expect_that("ro" in root_mount_options(m), "the root mounted read-only", root_mount_options(m))
    code, output = m.execute("touch /usr/kt7-test-probe")
    expect_that(code != 0 and "Read-only file system" in output, "a write to the root to fail as read-only",
                "exit %d: %s" % (code, output.strip()))
    hooks = m.succeed("apt-config dump | grep -F root-writable || true")
    expect_that("Pre-Invoke" in hooks and "Post-Invoke" in hooks, "apt's hook around dpkg", hooks.strip() or "none")
    inside = m.succeed("writable findmnt -no OPTIONS /").strip()
    expect_that(inside.startswith("rw"), "the root writable inside a transaction", inside)
    expect_that("ro" in root_mount_options(m), "the root read-only again after the transaction", root_mount_options(m))


@check
@needs("fresh boot")
def a_boot_logs_no_error(c):
    """A device boots unattended: an error that every boot logs is one that
    its operators learn to overlook, and the real one hides among them."""
    m = c.machine
    m.wait_for_unit(UNIT)
    errors = m.succeed("journalctl -b -p err --no-pager -o short-monotonic | grep -v '^-- ' || true")
    expect(errors.strip(), "", "the lines of priority error and above in this boot's journal")


@check
@needs("MIRTA started")
def session_lasts_while_the_application_runs(c):
    """Exit code 0: the loader ends, the application and X go on; the
    application's end ends the session and the loader is back after 2 s."""
    m = c.machine
    _, application = started(m)[-1]
    loader = loader_pid(m)
    end_loader(m, loader)
    # Looked at 3 s after the loader's end, a moment chosen past the unit's
    # restart delay (2 s): a session that had ended with the loader would
    # have taken its application and been started again by then.
    time.sleep(3)
    m.succeed("kill -0 %d" % application)
    m.succeed("test -n \"$(pids Xorg)\"")
    expect_unit(m, UNIT, "the unit after the loader's end, with the application running", ActiveState="active")
    display = m.unit_property(DISPLAY_UNIT, "MainPID")
    c.panel.resume()
    m.succeed("kill -TERM %d" % application)
    ended = time.monotonic()
    m.wait_until_screen(c.pictures.shows_splash, 180, "the splash of the loader started again")
    c.timeline.note("application ended -> splash on the screen again: %.1f s" % (time.monotonic() - ended))
    wait_for_prompt(c, 60, "the prompt of the loader started again")
    c.panel.pause()
    assert_one_picture(c, c.panel.take(), "from the application's end to the next prompt", from_power_on=False)
    expect(m.unit_property(DISPLAY_UNIT, "MainPID"), display, "the X server's process (not started again)")


@check
@needs("prompt coming")
def a_tap_on_a_button_starts_its_application(c):
    m = c.machine
    wait_for_prompt(c, 60, "the prompt")
    m.send_key("pgdn")
    m.wait_until_screen(c.pictures.shows_chooser, 60, "the chooser")
    before = len(started(m))
    m.tap(*BUTTON_CENTRES["VALMORE"])
    name, _ = wait_for_start(m, before)
    expect(name, "VALMORE", "the application started by a tap on its button")
    expect(device_file(m, "config.txt"), VALMORE, "config.txt after the tap")


@check
@needs("session ended with 0")
def the_unit_restarted_the_session_after_2_seconds(c):
    """The session's last clean end in this boot was followed by the unit's
    own restart (Restart=, not a manual start) 2 s later, as the journal
    and systemd's restart counter tell."""
    m = c.machine
    lines = m.succeed("journalctl -b -u %s -o short-monotonic --no-pager" % UNIT).splitlines()
    scheduled = [i for i, line in enumerate(lines) if "Scheduled restart job, restart counter is at" in line]
    journal_end = "\n".join(lines[-30:])
    expect_that(scheduled, "a restart scheduled by the unit in this boot", "none in its journal:\n" + journal_end)
    last = scheduled[-1]
    ends = [i for i in range(last) if "Deactivated successfully" in lines[i] or "Failed with result" in lines[i]]
    starts = [i for i in range(last, len(lines)) if "Started kt7-loader" in lines[i]]
    expect_that(ends and starts, "the session's end before the restart and its start after it in the journal",
                "ends %s, starts %s:\n%s" % (ends, starts, journal_end))
    expect_that("Deactivated successfully" in lines[ends[-1]], "the session before the restart to end cleanly",
                lines[ends[-1]])
    counter = int(lines[last].rsplit(" ", 1)[1].rstrip("."))
    expect_unit(m, UNIT, "the unit's restart count against the journal's", NRestarts=str(counter))

    def stamp(line):
        return float(line.split("]")[0].strip("[ "))

    gap = stamp(lines[starts[0]]) - stamp(lines[ends[-1]])
    c.timeline.note("session ended -> unit started again: %.1f s (journal)" % gap)
    expect_that(2.0 <= gap < 10, "the restart 2 to 10 s after the session's end", "%.1f s" % gap)


BLANK_UNIT = "kt7-loader-blank.service"
BLANK_DROP_IN = "/run/systemd/system/%s.d/test.conf" % BLANK_UNIT


def server_blanking(machine):
    """The X server's screen saver and power saving, as the server itself
    answers (blank --show as the session's user)."""
    return machine.succeed(
        "setpriv --reuid=kt7 --regid=kt7 --init-groups env DISPLAY=:0"
        " XAUTHORITY=/run/kt7-loader-display/Xauthority /usr/libexec/kt7-loader/blank --show")


def set_blank_after(machine, seconds):
    """The blanking unit with KT7_DISPLAY_BLANK_AFTER for this check (None:
    the device's own setting), restarted so that it sets the server."""
    if seconds is None:
        machine.succeed("rm -f %s && systemctl daemon-reload" % BLANK_DROP_IN)
    else:
        machine.succeed("mkdir -p %s && printf '[Service]\\nEnvironment=KT7_DISPLAY_BLANK_AFTER=%d\\n' >%s"
                        " && systemctl daemon-reload" % (BLANK_DROP_IN.rsplit("/", 1)[0], seconds, BLANK_DROP_IN))
    machine.succeed("systemctl restart %s" % BLANK_UNIT)
    machine.wait_for_unit(BLANK_UNIT, "active", 60)


def dark(picture):
    """The panel blanked: nothing of the chooser, hardly a lit pixel (QEMU
    may letter a switched-off output)."""
    return lit_fraction(picture) < 0.05


@check
def the_panel_blanks_only_when_set_and_the_waking_tap_reaches_no_application(c):
    """By default the server never blanks and never switches the panel off
    (read from the server). With a blank time set, the chooser left alone
    goes dark; the tap on a button that wakes it starts nothing, and the
    next tap starts that button's application."""
    m = c.machine
    need_chooser(c)
    default = server_blanking(m)
    expect_that("screen saver: never" in default and "DPMS: disabled" in default,
                "the server's blanking by default: never, and no power saving", default)
    blank_after = 10
    set_blank_after(m, blank_after)
    try:
        setting = server_blanking(m)
        expect_that("screen saver: after %d s" % blank_after in setting and "off %d s" % blank_after in setting,
                    "the server's blanking after the setting's %d s" % blank_after, setting)
        before = len(started(m))
        m.wait_until_screen(dark, 60 + blank_after, "the panel blanked")
        m.screenshot("blanked")
        m.tap(*BUTTON_CENTRES["VALMORE"])
        m.wait_until_screen(c.pictures.shows_chooser, 30, "the chooser again after the waking tap")
        # The loader starts an application at once on a tap (a_tap_on_a_
        # button_starts_its_application): seconds with no start show that
        # the tap went nowhere.
        time.sleep(5)
        expect(len(started(m)), before, "the applications started by the tap that woke the panel")
        m.tap(*BUTTON_CENTRES["VALMORE"])
        name, _ = wait_for_start(m, before)
        expect(name, "VALMORE", "the application started by the tap after the wake")
    finally:
        set_blank_after(m, None)
    expect_that("screen saver: never" in server_blanking(m), "the server's blanking back to never", "")


@check
@needs("VALMORE started")
def upgrade_does_not_cut_the_running_application(c):
    m = c.machine
    _, application = started(m)[-1]
    main_pid = m.unit_property(UNIT, "MainPID")
    version = m.succeed("dpkg-query -W -f '${Version}' kt7-loader")
    m.succeed("apt-get install --yes %s" % UPGRADE_PACKAGE_GLOB, timeout=600)
    upgraded = m.succeed("dpkg-query -W -f '${Version}' kt7-loader")
    expect_that(upgraded != version, "a version other than %s after the upgrade" % version, upgraded)
    m.succeed("kill -0 %d" % application)
    expect_unit(m, UNIT, "the session through the upgrade", ActiveState="active", MainPID=main_pid)
    # Nothing of the session runs from a file that the upgrade replaced: the
    # helper from its copy in /run, the loader from the guard's folder.
    expect_that("ro" in root_mount_options(m), "the root read-only again right after the upgrade, the session running",
                root_mount_options(m))


@check
@needs("VALMORE started")
def stored_choice_comes_back_after_a_reboot(c):
    m = c.machine
    m.reboot()
    m.wait_until_screen(c.pictures.shows_splash, 240, "the splash after the reboot")
    c.timeline.splash_seen(m)
    m.wait_for_unit(UNIT)
    c.timeline.record_boot(m)
    name, _ = wait_for_first_start_of_this_boot(m)
    expect(name, "VALMORE", "the application the loader started after the reboot")


def error_lines(machine):
    """The error boxes the loader has reported. The session runs in its
    logind session's scope, so the loader's own lines are found by their
    identifier, not by the unit."""
    return int(machine.succeed("journalctl -b -t kt7-loader --no-pager | grep -c 'Error: ' || true"))


@check
def exit_code_3_is_restarted_then_failed(c):
    """An error box (EGL cannot find its driver), answered with Enter each
    time: the unit restarts within its rate limit, then stays failed.

    Under emulation one start with its boxes takes 15 to 25 s, so three
    starts do not fit in the unit's minute: the drop-in keeps the burst of
    three and gives it five minutes."""
    m = c.machine
    set_unit_environment(m, "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json", unit_settings=["StartLimitIntervalSec=300"])
    try:
        answered = error_lines(m)
        m.succeed("systemctl reset-failed %s; systemctl --no-block restart %s" % (UNIT, UNIT))

        def answer_boxes():
            nonlocal answered
            state = m.unit_state(UNIT)
            if state["ActiveState"] != "failed" and error_lines(m) > answered and loader_pid(m) is not None:
                m.screenshot("5-error-box")
                m.send_key("ret")
                answered += 1
            return state

        poll_until(answer_boxes, 280, "the unit to fail after its starts' error boxes were answered",
                   until=lambda state: state["ActiveState"] == "failed",
                   describe=lambda state: "%d boxes answered; %s" % (answered, m.unit_report(UNIT, state)), interval=0.5)
        journal = m.succeed("journalctl -b -u %s --no-pager" % UNIT)
        # systemd keeps the last run's result (exit-code) when the start
        # limit refuses the restart, and says so.
        expect_that("Start request repeated too quickly" in journal, "systemd's refusal of a fourth start",
                    "the unit's journal:\n" + journal[-3000:])
        expect(journal.count("status=3/NOTIMPLEMENTED"), 3, "the starts that ended with 3 (the journal's end:\n%s\n)"
               % journal[-3000:])
        last = m.succeed("journalctl -b -t kt7-loader --no-pager | grep 'Error: ' | tail -1")
        c.timeline.note("the box's line in the journal: " + last.strip())
    finally:
        clear_unit_environment(m)
        m.succeed("systemctl reset-failed %s" % UNIT)


@check
@needs("unit stopped")
def exit_code_2_leaves_the_unit_inactive(c):
    m = c.machine
    executables = " ".join(q(ROOT + "/" + folder) + "/*.exe" for folder in APP_FOLDERS.values())
    m.succeed("chmod 0 " + executables)
    try:
        m.succeed("systemctl start %s" % UNIT)
        m.wait_until_succeeds("test $(systemctl show -P ActiveState %s) = inactive" % UNIT, 180)
        # Looked at again 4 s on, twice the unit's restart delay (2 s): a
        # chosen moment by which a restart that should not come would have.
        time.sleep(4)
        expect_unit(m, UNIT, "the unit 4 s after the loader's exit with 2", ActiveState="inactive", Result="success",
                    ExecMainStatus="2")
        # grep reads the journal to its end: under pipefail a grep -q that
        # ends at its match would fail the command by journalctl's SIGPIPE.
        m.succeed("journalctl -b -t kt7-loader --no-pager | grep 'no application is installed'")
    finally:
        m.succeed("chmod 0755 " + executables)


@check
@needs("unit stopped")
def exit_code_64_fails_without_restart(c):
    m = c.machine
    # The root is read-only: the bad options are mounted over the file for
    # the check's time.
    m.succeed("echo 'KT7_LOADER_OPTIONS=\"--root /nonexistent\"' >/run/kt7-test/options && mount --bind /run/kt7-test/options %s"
              % OPTIONS_FILE)
    try:
        m.succeed("systemctl start %s" % UNIT)
        m.wait_until_succeeds("test $(systemctl show -P ActiveState %s) = failed" % UNIT, 180)
        restarts = m.unit_property(UNIT, "NRestarts")
        # Looked at again 5 s on, past the unit's restart delay (2 s): a
        # chosen moment by which a restart that should not come would have.
        time.sleep(5)
        expect_unit(m, UNIT, "the unit 5 s after the loader's exit with 64 (no restart)", ActiveState="failed",
                    NRestarts=restarts, ExecMainStatus="64")
    finally:
        m.succeed("umount %s && systemctl reset-failed %s" % (OPTIONS_FILE, UNIT))


@check
@needs("unit stopped")
def stop_leaves_nothing_of_the_session(c):
    m = c.machine
    m.succeed("systemctl start %s" % UNIT)
    before = len(started(m))
    wait_for_start(m, before, 240)
    started_at = time.monotonic()
    m.succeed("systemctl stop %s" % UNIT, timeout=60)
    # The display stops right behind the session, once nothing needs it.
    m.wait_until_succeeds("test -z \"$(pids Xorg)\" && test $(systemctl show -P ActiveState %s) = inactive"
                          % DISPLAY_UNIT, 15, 0.2)
    took = time.monotonic() - started_at
    left = session_processes(m)
    expect(left, "", "the session's processes left after the stop")
    expect_that(took < 10 + 5, "the stop and the display's end within 15 s", "%.1f s" % took)
    expect_unit(m, UNIT, "the unit after the stop", ActiveState="inactive", Result="success")


NEEDS_DISPLAY_UNIT = "kt7-test-needs-display.service"
# A user manager that takes 5 s to start: logind's half-made session lasts
# that long, whatever the machine's speed, so the stop lands inside it.
SLOW_USER_MANAGER = "/run/systemd/system/user@.service.d/kt7-test-slow-start.conf"


@check
@needs("unit stopped")
def a_display_stopped_during_its_login_leaves_the_next_start_its_panel(c):
    """The display started for something that then ends at once (as a
    session that ends in its first second) is stopped while logind is still
    making its session; the session started right after gets a display with
    its own logind session, and the prompt, as from any start."""
    m = c.machine
    # logind makes a session only once the user's manager runs: with none
    # running, and its start slowed, the half-made session lasts long enough
    # to be stopped in.
    m.wait_until_succeeds("! systemctl -q is-active user@$(id -u kt7).service", 60)
    m.succeed("mkdir -p $(dirname %s) && printf '[Service]\\nExecStartPre=/bin/sleep 5\\n' >%s && systemctl daemon-reload"
              % (SLOW_USER_MANAGER, SLOW_USER_MANAGER))
    journal_from = m.succeed("date +%s").strip()
    try:
        m.succeed("systemd-run --no-block --unit=%s -p Requires=%s -p After=%s sleep 600; "
                  "until ls /run/systemd/sessions | grep -q '^[0-9]*$'; do sleep 0.02; done; "
                  "systemctl stop %s"
                  % (NEEDS_DISPLAY_UNIT, DISPLAY_UNIT, DISPLAY_UNIT, NEEDS_DISPLAY_UNIT), timeout=60)
    finally:
        m.succeed("rm -f %s && systemctl daemon-reload" % SLOW_USER_MANAGER)
    m.succeed("systemctl --no-block start %s" % UNIT)
    started_at = time.monotonic()
    m.wait_for_unit(UNIT, "active", 50)
    took = time.monotonic() - started_at
    c.timeline.note("display stopped during its login -> session active: %.1f s" % took)
    journal = m.succeed("journalctl --since @%s -o cat --no-pager -u 'session-*.scope' -u %s"
                        % (journal_from, DISPLAY_UNIT))
    expect_that("Failed to start session-" in journal,
                "the first display's logind session to have been stopped half-made", journal[-3000:])
    expect_that("no screens found" not in journal and "no logind session" not in journal,
                "the next display's X server with its session and the panel", journal[-3000:])
    wait_for_prompt(c, 60, "the prompt after the display's second start")
    expect_that(took < 40, "the session within 40 s of the display's stop", "%.1f s" % took)


@check
def purge_removes_everything(c):
    m = c.machine
    m.succeed("systemctl start %s" % UNIT)
    m.wait_for_unit(UNIT)
    m.succeed("apt-get purge --yes kt7-loader", timeout=600)
    expect(session_processes(m), "", "the session's processes left after the purge")
    for path in ("/usr/bin/kt7-loader", "/usr/libexec/kt7-loader", "/lib/systemd/system/kt7-loader.service",
                 OPTIONS_FILE, "/etc/systemd/system/multi-user.target.wants/kt7-loader.service"):
        m.succeed("! test -e %s" % path)
    # The home and the guard's folder are the state partition's mount
    # points on this device: emptied, and left for the mounts.
    for folder in (HOME, "/var/lib/kt7-loader-guard"):
        expect(m.succeed("ls -A %s" % folder).strip(), "", "what the purge left in %s" % folder)
    expect_unit(m, UNIT, "the unit after the purge", LoadState="not-found")
