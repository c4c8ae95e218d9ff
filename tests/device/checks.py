"""Ordered checks of one booted device, sharing the boot where they do not
interfere. Each check is a function of a Context; it fails by raising.

In their order, each check leaves the device as the next one needs it. Each
also declares what it needs (@needs), and the runner brings the device there
first whenever the check before it in this order did not just pass on this
boot, so that every check also runs alone (--checks NAME)."""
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
from panel import PanelReport

DROP_IN = "/run/systemd/system/kt7-loader.service.d/test.conf"


# Under emulation, Xorg's modesetting driver without glamor clears the screen
# when it starts; the display's backdrop puts the splash back once the server
# answers. Longer black than this is a fault of the handover.
LONGEST_BLACK_SECONDS = 0.3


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


def assert_one_picture(c, samples, what):
    """From the panel's mode set on: never the console, a cursor or white,
    never another mode, black only for moments after the first splash."""
    report = PanelReport(samples, c.machine.panel)
    origin = c.machine.power_on_time
    c.timeline.note("the panel, %s (seconds after power on):\n%s" % (what, report.describe(origin)))
    problems = []
    if report.first_panel_time is None or report.first_splash_time is None:
        problems.append("the splash never showed at the panel's mode")
    if report.count("text"):
        problems.append("%d samples of console text or a cursor" % report.count("text"))
    if report.count("white", report.samples):
        problems.append("%d white samples" % report.count("white", report.samples))
    if report.other_modes():
        problems.append("other modes after the first mode set: %s" % report.other_modes())
    black = report.longest_black_run()
    c.timeline.note("%s: longest black after the first splash %.2f s" % (what, black))
    # A run is timed from its first black sample to the next other one, so
    # it may look up to one sampling interval longer than it was.
    if black > LONGEST_BLACK_SECONDS + report.intervals()[1]:
        problems.append("black for %.2f s after the first splash" % black)
    assert not problems, "%s: %s\n%s" % (what, "; ".join(problems), report.describe(origin))
    return report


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
    prompt."""
    m = c.machine
    old = loader_pid(m) or 0
    m.succeed("systemctl reset-failed %s; systemctl restart %s" % (UNIT, UNIT))
    # The old session's last screen may still be up: the new loader's own
    # process first, then its splash.
    m.wait_until_succeeds("pid=$(pids kt7-loader | tail -1); [ -n \"$pid\" ] && [ \"$pid\" != %d ]" % old, 240)
    m.wait_until_screen(c.pictures.shows_splash, 240, "the splash of a new session")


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
    c.machine.wait_until_screen(c.pictures.shows_prompt, 120, "the prompt")
    c.machine.send_key("pgdn")
    c.machine.wait_until_screen(c.pictures.shows_chooser, 60, "the chooser")


def need_nothing_stored(c):
    c.machine.succeed("systemctl stop %s && rm -f %s" % (UNIT, q(ROOT + "/config.txt")), timeout=120)


def start_through_the_chooser(c, name):
    before = len(started(c.machine))
    need_chooser(c)
    c.machine.tap(*BUTTON_CENTRES[name])
    started_name, _ = wait_for_start(c.machine, before)
    assert started_name == name, "started %s instead of %s" % (started_name, name)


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
    assert screen[:2] == c.machine.panel, "screen is %dx%d" % screen[:2]


@check
@needs("prompt coming")
def page_down_in_the_prompt_opens_the_chooser(c):
    c.machine.wait_until_screen(c.pictures.shows_prompt, 60, "the prompt")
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
        m.wait_until_screen(c.pictures.shows_prompt, 240, "the prompt")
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
    time.sleep(1)
    c.machine.screenshot("4-chooser-mirta")
    c.machine.send_key("ret")
    name, _ = wait_for_start(c.machine, before)
    assert name == "MIRTA", "started " + name
    c.machine.wait_until_screen(c.pictures.shows_splash, 60, "the splash over the started application")


@check
def unit_is_active_on_the_panel_mode(c):
    c.machine.wait_for_unit(UNIT)
    c.timeline.record_boot(c.machine)
    size = c.machine.succeed("cat /sys/class/drm/card0-Virtual-1/modes | head -1").strip()
    assert size == "%dx%d" % c.machine.panel, "the panel's preferred mode is " + size


@check
@needs("MIRTA started")
def files_of_a_start_are_right(c):
    assert device_file(c.machine, "config.txt") == MIRTA
    for name, content in SHORTCUTS.items():
        assert device_file(c.machine, "Windows/Desktop/" + name) == content, name
    for folder in APP_FOLDERS.values():
        for name in SUPPORT_FILES:
            c.machine.succeed("cmp %s %s" % (q(ROOT + "/" + SUPPORT_SOURCE + "/" + name), q(ROOT + "/" + folder + "/" + name)))
    owners = c.machine.succeed("stat -c %%U %s %s" % (q(ROOT + "/config.txt"), q(ROOT + "/Windows/Desktop/MIRTA.lnk")))
    assert owners.split() == ["kt7", "kt7"], owners


@check
@needs("MIRTA started")
def session_lasts_while_the_application_runs(c):
    """Exit code 0: the loader ends, the application and X go on; the
    application's end ends the session and the loader is back after 2 s."""
    m = c.machine
    _, application = started(m)[-1]
    loader = loader_pid(m)
    end_loader(m, loader)
    time.sleep(3)
    m.succeed("kill -0 %d" % application)
    m.succeed("test -n \"$(pids Xorg)\"")
    assert m.unit_property(UNIT, "ActiveState") == "active"
    display = m.unit_property(DISPLAY_UNIT, "MainPID")
    c.panel.resume()
    m.succeed("kill -TERM %d" % application)
    ended = time.monotonic()
    m.wait_until_screen(c.pictures.shows_splash, 180, "the splash of the loader started again")
    c.timeline.note("application ended -> splash on the screen again: %.1f s" % (time.monotonic() - ended))
    m.wait_until_screen(c.pictures.shows_prompt, 60, "the prompt of the loader started again")
    c.panel.pause()
    assert_one_picture(c, c.panel.take(), "from the application's end to the next prompt")
    assert m.unit_property(DISPLAY_UNIT, "MainPID") == display, "the X server was started again"


@check
@needs("prompt coming")
def a_tap_on_a_button_starts_its_application(c):
    m = c.machine
    m.wait_until_screen(c.pictures.shows_prompt, 60, "the prompt")
    m.send_key("pgdn")
    m.wait_until_screen(c.pictures.shows_chooser, 60, "the chooser")
    before = len(started(m))
    m.tap(*BUTTON_CENTRES["VALMORE"])
    name, _ = wait_for_start(m, before)
    assert name == "VALMORE", "started " + name
    assert device_file(m, "config.txt") == VALMORE


@check
@needs("session ended with 0")
def the_unit_restarted_the_session_after_2_seconds(c):
    """The session's last clean end in this boot was followed by the unit's
    own restart (Restart=, not a manual start) 2 s later, as the journal
    and systemd's restart counter tell."""
    m = c.machine
    lines = m.succeed("journalctl -b -u %s -o short-monotonic --no-pager" % UNIT).splitlines()
    scheduled = [i for i, line in enumerate(lines) if "Scheduled restart job, restart counter is at" in line]
    assert scheduled, "no restart by the unit in this boot:\n" + "\n".join(lines[-30:])
    last = scheduled[-1]
    ends = [i for i in range(last) if "Deactivated successfully" in lines[i] or "Failed with result" in lines[i]]
    starts = [i for i in range(last, len(lines)) if "Started kt7-loader" in lines[i]]
    assert ends and starts, "\n".join(lines[-30:])
    assert "Deactivated successfully" in lines[ends[-1]], "the session before the restart did not end cleanly: " + lines[ends[-1]]
    counter = int(lines[last].rsplit(" ", 1)[1].rstrip("."))
    assert int(m.unit_property(UNIT, "NRestarts")) == counter, "NRestarts differs from the journal's restart counter"

    def stamp(line):
        return float(line.split("]")[0].strip("[ "))

    gap = stamp(lines[starts[0]]) - stamp(lines[ends[-1]])
    c.timeline.note("session ended -> unit started again: %.1f s (journal)" % gap)
    assert 2.0 <= gap < 10, "restarted %.1f s after the session ended" % gap


@check
@needs("VALMORE started")
def upgrade_does_not_cut_the_running_application(c):
    m = c.machine
    _, application = started(m)[-1]
    main_pid = m.unit_property(UNIT, "MainPID")
    version = m.succeed("dpkg-query -W -f '${Version}' kt7-loader")
    m.succeed("apt-get install --yes %s" % UPGRADE_PACKAGE_GLOB, timeout=600)
    assert m.succeed("dpkg-query -W -f '${Version}' kt7-loader") != version
    m.succeed("kill -0 %d" % application)
    assert m.unit_property(UNIT, "MainPID") == main_pid, "the session was restarted by the upgrade"
    assert m.unit_property(UNIT, "ActiveState") == "active"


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
    assert name == "VALMORE", "after the reboot the loader started " + name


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
        m.succeed("systemctl reset-failed %s; systemctl restart %s" % (UNIT, UNIT))
        deadline = time.monotonic() + 280
        while m.unit_property(UNIT, "ActiveState") != "failed":
            assert time.monotonic() < deadline, "the unit did not fail within 280 s"
            if error_lines(m) > answered and loader_pid(m) is not None:
                m.screenshot("5-error-box")
                m.send_key("ret")
                answered += 1
            time.sleep(0.5)
        journal = m.succeed("journalctl -b -u %s --no-pager" % UNIT)
        # systemd keeps the last run's result (exit-code) when the start
        # limit refuses the restart, and says so.
        assert "Start request repeated too quickly" in journal, journal[-3000:]
        assert journal.count("status=3/NOTIMPLEMENTED") == 3, journal[-3000:]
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
        time.sleep(4)
        assert m.unit_property(UNIT, "ActiveState") == "inactive"
        assert m.unit_property(UNIT, "Result") == "success"
        assert m.unit_property(UNIT, "ExecMainStatus") == "2"
        m.succeed("journalctl -b -t kt7-loader --no-pager | grep -q 'no application is installed'")
    finally:
        m.succeed("chmod 0755 " + executables)


@check
@needs("unit stopped")
def exit_code_64_fails_without_restart(c):
    m = c.machine
    m.succeed("cp %s /root/options.saved && echo 'KT7_LOADER_OPTIONS=\"--root /nonexistent\"' >%s" % (OPTIONS_FILE, OPTIONS_FILE))
    try:
        m.succeed("systemctl start %s" % UNIT)
        m.wait_until_succeeds("test $(systemctl show -P ActiveState %s) = failed" % UNIT, 180)
        restarts = m.unit_property(UNIT, "NRestarts")
        time.sleep(5)
        assert m.unit_property(UNIT, "ActiveState") == "failed"
        assert m.unit_property(UNIT, "NRestarts") == restarts, "restarted after 64"
        assert m.unit_property(UNIT, "ExecMainStatus") == "64"
    finally:
        m.succeed("mv /root/options.saved %s && systemctl reset-failed %s" % (OPTIONS_FILE, UNIT))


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
    assert left == "", "left after the stop:\n" + left
    assert took < 10 + 5, "the stop took %.1f s" % took
    assert m.unit_property(UNIT, "ActiveState") == "inactive"
    assert m.unit_property(UNIT, "Result") == "success"


@check
def purge_removes_everything(c):
    m = c.machine
    m.succeed("systemctl start %s" % UNIT)
    m.wait_for_unit(UNIT)
    m.succeed("apt-get purge --yes kt7-loader", timeout=600)
    assert session_processes(m) == ""
    for path in ("/usr/bin/kt7-loader", "/usr/libexec/kt7-loader", "/lib/systemd/system/kt7-loader.service",
                 OPTIONS_FILE, HOME, "/etc/systemd/system/multi-user.target.wants/kt7-loader.service"):
        m.succeed("! test -e %s" % path)
    assert m.unit_property(UNIT, "LoadState") == "not-found"
