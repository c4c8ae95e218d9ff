"""The boot timeline: power on → the boot loader (the firmware before it) →
kernel → the panel's mode set → the splash
on the panel (the boot splash) → systemd → X server started → the backdrop
painted on it (the session's own process starts) → loader started.

Host times are measured from QEMU's start. The guest's own times are its
monotonic clock, which starts with the kernel; the kernel's first console
uptime read when the test shell first answers ties the two together, to
within that answer's round trip. The panel's times come from the panel
recorder's samples (several a second).
"""
import time

from device_facts import DISPLAY_UNIT, UNIT


def start_time(machine, name):
    """Seconds after the kernel's start at which the newest process of that
    name started, from /proc (field 22: clock ticks since boot)."""
    text = machine.succeed(
        "pid=$(pids %s | tail -1) && [ -n \"$pid\" ] && echo $(cut -d' ' -f22 /proc/$pid/stat) $(getconf CLK_TCK)" % name
    ).split()
    return int(text[0]) / int(text[1])


def x_server_start(machine):
    """When this boot's X server started, on the host's clock as the panel's
    samples are, and how much earlier it may have been (the tie of the
    guest's clock to the host's): (seconds or None, seconds)."""
    # systemd's own record of the display unit's start: the moment the
    # journal's "Started" line for it stands for, to the microsecond.
    started = int(machine.unit_property(DISPLAY_UNIT, "ExecMainStartTimestampMonotonic"))
    if not started:
        return None, machine.kernel_seen_within
    return machine.kernel_seen_time + started / 1e6, machine.kernel_seen_within


class Timeline:
    def __init__(self):
        self.boots = []
        self.notes = []
        self.critical_chain = None
        self.splash_time = None
        self.mode_set_time = None

    def note(self, text):
        self.notes.append(text)

    def record_boot(self, machine):
        """Called once the unit is active; waits for the loader to run."""
        machine.wait_until_succeeds("test -n \"$(pids kt7-loader)\"", 240)

        def monotonic(unit, field):
            return int(machine.unit_property(unit, field)) / 1e6

        kernel = machine.kernel_seen_time - machine.power_on_time
        boot = {"accelerator": machine.accelerator, "kernel": kernel}
        # systemd-boot tells the kernel when it started (LoaderTimeInitUSec),
        # which systemd gives as that long before the kernel.
        loader = int(machine.succeed("systemctl show -P LoaderTimestampMonotonic") or 0)
        boot["boot loader"] = kernel - loader / 1e6 if loader else None
        # systemd's own start, after the initrd.
        boot["systemd"] = kernel + int(machine.succeed("systemctl show -P UserspaceTimestampMonotonic")) / 1e6
        x_server, _ = x_server_start(machine)
        boot["X server started"] = x_server - machine.power_on_time if x_server is not None else None
        # The session's own process starts once the server answered and the
        # backdrop is painted (its ExecStartPre=).
        boot["backdrop painted"] = kernel + monotonic(UNIT, "ExecMainStartTimestampMonotonic")
        boot["loader started"] = kernel + start_time(machine, "kt7-loader")
        boot["panel's mode set"] = self.mode_set_time
        boot["splash on the panel"] = self.splash_time
        self.splash_time = self.mode_set_time = None
        self.boots.append(boot)
        if self.critical_chain is None:
            self.critical_chain = machine.succeed("systemd-analyze critical-chain --no-pager %s" % UNIT)

    def panel_seen(self, machine, mode_set, splash):
        """The panel recorder's first sample at the panel's mode and its
        first splash (host clock)."""
        if mode_set is not None:
            self.mode_set_time = mode_set - machine.power_on_time
        if splash is not None:
            self.splash_time = splash - machine.power_on_time

    def splash_seen(self, machine):
        """Called when the splash is first seen after a boot, before
        record_boot asks the device for the rest."""
        self.splash_time = time.monotonic() - machine.power_on_time

    def report(self):
        lines = ["boot timeline (seconds after power on)"]
        steps = ["boot loader", "kernel", "panel's mode set", "splash on the panel", "systemd", "X server started",
                 "backdrop painted", "loader started"]
        for number, boot in enumerate(self.boots, 1):
            lines.append("  boot %d (%s):" % (number, boot["accelerator"]))
            lines.append("    %-22s %7.1f" % ("power on", 0.0))
            previous = 0.0
            for step in steps:
                value = boot.get(step)
                if value is None:
                    lines.append("    %-22s %7s" % (step, "-"))
                    continue
                lines.append("    %-22s %7.1f  (+%.1f)" % (step, value, value - previous))
                previous = value
        for note in self.notes:
            lines.append("  " + note)
        if self.critical_chain:
            lines.append("  what the unit waited for (systemd-analyze critical-chain):")
            lines.extend("    " + line for line in self.critical_chain.strip().splitlines())
        return "\n".join(lines)
