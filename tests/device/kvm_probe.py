"""Whether this host's KVM runs a guest at all, told in seconds.

Some hosts have a /dev/kvm that opens and then never runs the guest (nested
virtualisation that the outer hypervisor does not carry out): QEMU starts,
and the guest's first instruction never comes. A device's boot tells that
only when its shell fails to answer, minutes later. The probe boots a guest
of one boot sector instead, whose only work is to write to QEMU's
isa-debug-exit port: QEMU then ends with a status of the guest's making.
On a KVM that runs guests that takes about a second (the firmware and the
sector); a KVM that does not is given up after PROBE_SECONDS.

    runs, reason = kvm_runs_a_guest("qemu-system-x86_64", workdir, log)
"""
import os
import subprocess

from processes import ending_with_this_process

# Generous for a firmware and one sector on a loaded 2-core host under KVM,
# which takes about a second; a fraction of the boot that a dead KVM costs.
PROBE_SECONDS = 20

# The guest's value for the exit port: QEMU ends with (value << 1) | 1.
EXIT_VALUE = 0x31
EXIT_STATUS = (EXIT_VALUE << 1) | 1
EXIT_PORT = 0xF4


def boot_sector():
    """mov al, EXIT_VALUE; out EXIT_PORT, al; then jmp to itself, in case
    the port is not there; the firmware boots a disk whose first sector
    ends in 55 AA."""
    code = bytes([0xB0, EXIT_VALUE, 0xE6, EXIT_PORT, 0xEB, 0xFE])
    return code + bytes(510 - len(code)) + b"\x55\xaa"


def probe_command(qemu, disk):
    # The PC machine for its certain ISA bus and IDE disk: the question is
    # whether KVM runs guest code, not which machine the device is.
    return [
        qemu, "-accel", "kvm", "-machine", "pc", "-m", "32", "-nodefaults", "-no-user-config", "-display", "none",
        "-device", "isa-debug-exit,iobase=0x%x,iosize=0x04" % EXIT_PORT,
        "-drive", "file=%s,format=raw,if=ide" % disk,
    ]


def kvm_runs_a_guest(qemu, workdir, log):
    """(True, "") when the probe's guest ran under KVM, else (False, why)."""
    disk = os.path.join(workdir, "kvm-probe.img")
    with open(disk, "wb") as f:
        f.write(boot_sector())
        # A disk of one sector is smaller than any the firmware expects.
        f.truncate(1 << 20)
    with open(os.path.join(workdir, "kvm-probe.log"), "ab") as output:
        probe = subprocess.Popen(
            ending_with_this_process(probe_command(qemu, disk)),
            stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
        )
        try:
            status = probe.wait(timeout=PROBE_SECONDS)
        except subprocess.TimeoutExpired:
            probe.kill()
            probe.wait()
            log("the KVM probe's guest did not run within %d s: its QEMU (pid %d) killed" % (PROBE_SECONDS, probe.pid))
            return False, "KVM opens but did not run a guest's first instructions within %d s" % PROBE_SECONDS
    if status != EXIT_STATUS:
        return False, "QEMU with KVM ended with %d instead of the probe's %d (kvm-probe.log)" % (status, EXIT_STATUS)
    return True, ""
