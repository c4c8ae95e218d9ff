"""Which blocks of the device's disk changed, partition by partition: the
disk file (what the device's flash holds once the machine is off) digested
in blocks of 4 KiB, and two digests compared.

    before = digest(machine.disk)
    ...                                   # a boot, the machine off again
    changed = changed_blocks(before, digest(machine.disk))   # {partition: [block, …]}
"""
import hashlib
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
