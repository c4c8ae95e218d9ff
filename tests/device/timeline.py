"""The boot timeline: power on → kernel → systemd → unit started → X server
ready → loader started → the splash seen on the screen.

Host times are measured from QEMU's start. The guest's own times are its
monotonic clock, which starts with the kernel; the kernel's first console
line ("Linux version", printed at 0.000000) ties the two together. The X
server is ready when xinit starts its client (session-client), and the first
frame is what the emulated display shows, read back every quarter second.
"""
import time

from device_facts import UNIT


def start_time(machine, name):
    """Seconds after the kernel's start at which the newest process of that
    name started, from /proc (field 22: clock ticks since boot)."""
    text = machine.succeed(
        "pid=$(pids %s | tail -1) && [ -n \"$pid\" ] && echo $(cut -d' ' -f22 /proc/$pid/stat) $(getconf CLK_TCK)" % name
    ).split()
    return int(text[0]) / int(text[1])


class Timeline:
    def __init__(self):
        self.boots = []
        self.notes = []
        self.critical_chain = None
        self.splash_time = None

    def note(self, text):
        self.notes.append(text)

    def record_boot(self, machine):
        """Called once the unit is active; waits for the loader to run."""
        machine.wait_until_succeeds("test -n \"$(pids kt7-loader)\"", 240)

        def monotonic(unit, field):
            return int(machine.unit_property(unit, field)) / 1e6

        kernel = machine.kernel_seen_time - machine.power_on_time
        boot = {"accelerator": machine.accelerator, "kernel": kernel}
        # systemd's own start, after the initrd.
        boot["systemd"] = kernel + int(machine.succeed("systemctl show -P UserspaceTimestampMonotonic")) / 1e6
        boot["unit started"] = kernel + monotonic(UNIT, "ExecMainStartTimestampMonotonic")
        boot["X server ready"] = kernel + start_time(machine, "session-client")
        boot["loader started"] = kernel + start_time(machine, "kt7-loader")
        boot["splash on the screen"] = self.splash_time
        self.splash_time = None
        self.boots.append(boot)
        if self.critical_chain is None:
            self.critical_chain = machine.succeed("systemd-analyze critical-chain --no-pager %s" % UNIT)

    def splash_seen(self, machine):
        """Called when the splash is first seen after a boot, before
        record_boot asks the device for the rest."""
        self.splash_time = time.monotonic() - machine.power_on_time

    def report(self):
        lines = ["boot timeline (seconds after power on)"]
        steps = ["kernel", "systemd", "unit started", "X server ready", "loader started", "splash on the screen"]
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
