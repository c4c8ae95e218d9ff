"""The proof that a power cut of this harness loses what the device had not
flushed, as a real device's flash does, and keeps what it had.

Two files on the device's state partition (the root is read-only), written
and flushed with the rest of the system first. Then:

- "flushed" is replaced the durable way: the new content in a new file,
  fsync, renamed over the old one, the folder fsynced;
- "unflushed" is overwritten in place with O_DIRECT and never flushed: the
  write goes past the guest's page cache and the disk has acknowledged it,
  so it sits in the disk's write cache, and nowhere else.

Then the power is cut. A disk without a volatile cache (QEMU writing straight
to a host file, the host's page cache surviving the cut) keeps the new
content of "unflushed", and this check fails on it. A disk whose cache is
lost at the cut shows the old content.

The guest flushes its disk on its own too: ext4 commits its journal every 5
seconds (a commit is a flush of the whole cache), and on a fresh file system
its lazy inode table initialisation flushes after each group it zeroes. Both
are put off for the check's few seconds (remount with commit=600 and
noinit_itable), so that no flush but the check's own falls between the
O_DIRECT write and the cut.
"""
from checks import check
from expect import expect, expect_that
from machine import log

STATE = "/var/lib/kt7-state"
FOLDER = STATE + "/kt7-test-power-loss"
FILE_BYTES = 1 << 20


def contents(machine):
    text = machine.succeed("cd %s && sha256sum flushed unflushed" % FOLDER)
    return {name: digest for digest, name in (line.split() for line in text.splitlines())}


@check
def unflushed_writes_are_lost_at_a_power_cut(c):
    m = c.machine
    # The guest must know that its disk has a write cache, or it would not
    # flush it, and fsync would promise nothing.
    cache = m.succeed("cat /sys/block/vda/queue/write_cache").strip()
    expect(cache, "write back", "the write cache that the device's disk reports")
    m.succeed(
        "rm -rf {f} && mkdir {f} && head -c {n} /dev/urandom >{f}/flushed && head -c {n} /dev/urandom >{f}/unflushed"
        " && sync".format(f=FOLDER, n=FILE_BYTES)
    )
    old = contents(m)
    m.succeed("mount -o remount,commit=600,noinit_itable %s" % STATE)
    m.succeed(
        "head -c {n} /dev/urandom >{f}/flushed.new && sync {f}/flushed.new && mv {f}/flushed.new {f}/flushed"
        " && sync {f}".format(f=FOLDER, n=FILE_BYTES)
    )
    m.succeed("dd if=/dev/urandom of={f}/unflushed bs=64k count={c} oflag=direct conv=notrunc status=none".format(
        f=FOLDER, c=FILE_BYTES // 65536))
    written = contents(m)
    m.power_cut()
    # Before the cut both files were new to the device's own reading, or the
    # check below could not tell a lost write from one never made.
    for name in ("flushed", "unflushed"):
        if written[name] == old[name]:
            raise AssertionError("the %s file still had its old content (sha256 %s) before the cut" % (name, old[name]))
    m.start()
    after = contents(m)
    log("power loss: flushed file %s, unflushed file %s" % (
        "new" if after["flushed"] == written["flushed"] else "NOT new",
        "old" if after["unflushed"] == old["unflushed"] else "new" if after["unflushed"] == written["unflushed"] else "mixed",
    ))
    expect(after["flushed"], written["flushed"], "the sha256 of a file replaced with fsync and a synced folder, after the cut")
    expect_that(after["unflushed"] != written["unflushed"],
                "an O_DIRECT write that was never flushed to be lost at the power cut (a volatile write cache)",
                "its content survived (sha256 %s)" % written["unflushed"])
    expect(after["unflushed"], old["unflushed"], "the sha256 of the unflushed file after the cut (its old content)")
