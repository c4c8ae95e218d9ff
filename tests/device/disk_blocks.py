"""Which blocks of the device's disk changed, partition by partition: the
disk file (what the device's flash holds once the machine is off) digested
in blocks of 4 KiB, and two digests compared.

    before = digest(machine.disk)
    ...                                   # a boot, the machine off again
    changed = changed_blocks(before, digest(machine.disk))   # {partition: [block, …]}
"""
import hashlib
import struct
import os

from boot_disk import partitions

BLOCK = 4096
READ = 1 << 20


def _data_extents(f, start, end):
    """(offset, length) of the parts of [start, end) that hold data: a
    sparse file's holes read as zeros and need no reading."""
    fd = f.fileno()
    position = start
    while position < end:
        try:
            data = os.lseek(fd, position, os.SEEK_DATA)
        except OSError:  # ENXIO: no data after position
            return
        if data >= end:
            return
        hole = min(os.lseek(fd, data, os.SEEK_HOLE), end)
        yield data, hole - data
        position = hole


def digest(path):
    """{partition name: {block number: digest}} for every block of every
    partition that holds data (an absent block is a hole: zeros)."""
    result = {}
    with open(path, "rb") as f:
        for name, (offset, size) in partitions(path).items():
            blocks = {}
            for data, length in _data_extents(f, offset, offset + size):
                # Whole blocks: a block that begins in a hole is read whole.
                first = (data - offset) // BLOCK
                last = (data + length - offset + BLOCK - 1) // BLOCK
                f.seek(offset + first * BLOCK)
                number = first
                while number < last:
                    chunk = f.read(min(READ, (last - number) * BLOCK))
                    if not chunk:
                        break
                    view = memoryview(chunk)
                    for at in range(0, len(chunk), BLOCK):
                        piece = view[at:at + BLOCK]
                        if piece.tobytes().count(0) != len(piece):
                            blocks[number] = hashlib.blake2b(piece, digest_size=16).digest()
                        number += 1
            result[name] = blocks
    return result


def changed_blocks(before, after):
    """{partition: sorted block numbers whose content differs}."""
    changed = {}
    for name in sorted(set(before) | set(after)):
        old, new = before.get(name, {}), after.get(name, {})
        changed[name] = sorted(n for n in set(old) | set(new) if old.get(n) != new.get(n))
    return changed


def ext4_mount_record(path, partition):
    """The blocks that a clean mount and unmount of the ext4 file system on
    `partition` write whatever the files do: the block of its superblock
    (mount count, mount and write times) and its journal (the journal's own
    superblock and the commits of that bookkeeping). The journal's place is
    read from the superblock's copy of the journal inode's extents."""
    offset, _ = partitions(path)[partition]
    with open(path, "rb") as f:
        f.seek(offset + 1024)
        superblock = f.read(1024)
    if struct.unpack_from("<H", superblock, 0x38)[0] != 0xEF53:
        raise ValueError("no ext4 file system on %s of %s" % (partition, path))
    block_size = 1024 << struct.unpack_from("<I", superblock, 0x18)[0]
    record = {1024 // block_size}
    words = struct.unpack_from("<15I", superblock, 0x10C)
    magic, entries = words[0] & 0xFFFF, words[0] >> 16
    depth = words[1] >> 16
    if magic != 0xF30A or depth != 0:
        raise ValueError("the journal of %s is not in the superblock's extent copy" % partition)
    for number in range(entries):
        _, length_and_start_hi, start_lo = words[3 + 3 * number:6 + 3 * number]
        length, start_hi = length_and_start_hi & 0xFFFF, length_and_start_hi >> 16
        start = (start_hi << 32) | start_lo
        record.update(range(start * block_size // BLOCK, (start + length) * block_size // BLOCK))
    return record
