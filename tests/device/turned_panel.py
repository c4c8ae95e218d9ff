"""A panel mounted turned: an 800 x 1280 panel (portrait, as the panels of
many rugged tablets and handhelds are made) with the X server turning its
screen onto it, as KT7_DISPLAY_ROTATION in /etc/default/kt7-loader sets it.
The panel is driven by QEMU's bochs-display, a frame buffer that QEMU reads
as a panel's controller scans its memory: with virtio-gpu, the X server's
turned output never reaches the host's screen, since nothing flushes the
turned copy. The firmware (Debian 12's OVMF) faults on a bochs-display
narrower than 640 pixels, so the panel is not the 480 x 800 of small
handhelds; the server's configuration does not depend on the size.

The checks look at the panel's pictures turned back (Machine.turn), tap
through the USB tablet where a screen pixel lies on the panel, and touch
through a direct-touch panel of the harness's (touch_panel.c, made through
uinput while the X server runs: a device plugged in later)."""
from checks import (
    CHECKS,
    assert_one_picture,
    need_chooser,
    purge_removes_everything,
    started,
    wait_for_prompt,
    wait_for_start,
)
from device_facts import DISPLAY_UNIT, TURNED_INITRD, UNIT, PanelPictures, button_centre, q
from expect import expect
from pictures import panel_point, screen_size

PORTRAIT = (800, 1280)
SETTINGS = "/etc/default/kt7-loader"
TOUCH_FIFO = "/run/kt7-test-touch"
TOUCH_NODE = "/run/kt7-test-touch.node"


def check_before_the_purge(function):
    """These checks need the package, which the purge check takes away: they
    run right before it, and the device they leave unturned is the one it
    purges."""
    CHECKS.insert(CHECKS.index(purge_removes_everything), function)
    return function


def set_rotation(machine, rotation):
    """KT7_DISPLAY_ROTATION in the device's settings, as an operator sets it
    (the root writable for the change alone)."""
    script = "sed -i '/^KT7_DISPLAY_ROTATION=/d' %s" % SETTINGS
    if rotation != "normal":
        script += " && echo KT7_DISPLAY_ROTATION=%s >>%s" % (rotation, SETTINGS)
    machine.succeed("writable sh -c %s" % q(script))


def use_panel(c, panel, video, turn, options, initrd):
    """The panel of the machine's next boots, and how the checks see it."""
    m = c.machine
    m.panel, m.video, m.turn, m.panel_options, m.initrd = panel, video, turn, options, initrd
    c.panel.pictures = c.pictures if turn == "normal" else PanelPictures(c.pictures, turn)


def boot_turned_right(c):
    """The device rebooted with its portrait panel turned right, as an
    integrator's image for it: the setting, and the initramfs made with it."""
    set_rotation(c.machine, "right")
    c.panel.resume()
    c.machine.reboot(while_off=lambda: use_panel(c, PORTRAIT, "bochs-display", "right",
                                                 ["video=Virtual-1:%dx%d" % PORTRAIT], TURNED_INITRD))


def boot_unturned(c):
    set_rotation(c.machine, "normal")
    c.machine.reboot(while_off=lambda: use_panel(c, (800, 480), c.machine.arch.video, "normal", [], None))


@check_before_the_purge
def a_portrait_panel_turned_to_landscape_shows_one_picture_from_power_on(c):
    """From the boot splash to the loader's prompt the portrait panel shows
    the splash turned right, one picture, in its one mode; the loader draws
    a landscape screen from its first frame."""
    m = c.machine
    boot_turned_right(c)
    wait_for_prompt(c, 180, "the prompt on the panel turned right")
    samples = c.panel.take()
    shown = m.screen()
    m.screenshot("turned-right-prompt")
    expect(shown[:2], screen_size(PORTRAIT, "right"), "the X screen on the portrait panel turned right")
    assert_one_picture(c, samples, "the portrait panel turned right, from power on")


def start_touch_panel(m):
    """The direct-touch panel, plugged in while the X server runs; returns
    once the server has it open."""
    pid = int(m.succeed(
        "rm -f {f}; mkfifo -m 600 {f}; setsid /usr/local/lib/kt7-test/touch-panel {w} {h} {f}"
        " >{n} 2>{n}.log </dev/null & echo $!".format(f=TOUCH_FIFO, n=TOUCH_NODE, w=PORTRAIT[0], h=PORTRAIT[1]))
        .split()[-1])
    m.wait_until_succeeds("grep -q '^event' %s" % TOUCH_NODE, 30)
    node = m.succeed("cat %s" % TOUCH_NODE).strip()
    server_has_it_open(m, node)
    return pid, node


def server_has_it_open(m, node):
    m.wait_until_succeeds("ls -l /proc/$(pids Xorg | tail -1)/fd | grep -q '/dev/input/%s$'" % node, 60)


def start_by(c, device, name, turn, touch_node=None):
    """A fresh session's chooser, and a tap on NAME's button through DEVICE
    (tablet or touch) where the turned panel shows it."""
    m = c.machine
    need_chooser(c)
    before = len(started(m))
    x, y = button_centre(name, screen_size(m.panel, turn)[0])
    if device == "tablet":
        m.tap(x, y)
    else:
        server_has_it_open(m, touch_node)
        m.succeed("echo '%d %d' >%s" % (panel_point(x, y, turn, m.panel) + (TOUCH_FIFO,)))
    started_name, _ = wait_for_start(m, before)
    expect(started_name, name, "the application started by a %s tap on its button, the panel turned %s"
           % (device, turn))


@check_before_the_purge
def taps_start_each_buttons_application_at_every_turn(c):
    """At each turn of the portrait panel, a tap through the USB tablet and
    a touch on the direct-touch panel each start the application of the
    button under them; across the turns each device taps both buttons."""
    m = c.machine
    if m.turn != "right":
        boot_turned_right(c)
    touch_pid = None
    try:
        touch_pid, node = start_touch_panel(m)
        # Right first, on the running server that took the touch panel in
        # while it ran; then the server started anew at each turn.
        for number, turn in enumerate(("right", "normal", "left", "inverted")):
            if turn != m.turn:
                # The next session starts the display anew, with the turn.
                set_rotation(m, turn)
                m.succeed("systemctl stop %s %s" % (UNIT, DISPLAY_UNIT))
                m.turn = turn
            first, second = ("VALMORE", "MIRTA") if number % 2 == 0 else ("MIRTA", "VALMORE")
            start_by(c, "tablet", first, turn)
            start_by(c, "touch", second, turn, node)
    finally:
        if touch_pid is not None:
            m.execute("kill %d" % touch_pid)
        boot_unturned(c)
