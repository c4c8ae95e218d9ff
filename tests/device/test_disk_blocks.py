"""The steady-boot check's reading of the disk: partitions from the GPT,
blocks that changed between two digests, and what of an ext4 file system's
blocks is its own mount record, against a small disk made here (mke2fs and
debugfs, a GPT written by the test)."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import uuid
import zlib

import disk_blocks
from boot_disk import partitions

MIB = 1 << 20
LINUX_DATA = uuid.UUID("0fc63daf-8483-4772-8e79-3d69d8477de4")


def write_gpt(path, entries):
    """A primary GPT with these (name, first byte, size) partitions."""
    table = bytearray(128 * 128)
    for number, (name, first, size) in enumerate(entries):
        entry = LINUX_DATA.bytes_le + uuid.uuid4().bytes_le
        entry += struct.pack("<QQQ", first // 512, (first + size) // 512 - 1, 0) + name.encode("utf-16-le")
        table[number * 128:number * 128 + len(entry)] = entry
    header = bytearray(92)
    header[:8] = b"EFI PART"
    struct.pack_into("<IIIIQQQQ", header, 8, 0x10000, 92, 0, 0, 1, 0, 34, 0)
    struct.pack_into("<QII", header, 72, 2, 128, 128)
    struct.pack_into("<I", header, 88, zlib.crc32(table))
    with open(path, "r+b") as f:
        f.seek(512)
        f.write(header)
        f.seek(2 * 512)
        f.write(table)


def poke(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


@unittest.skipUnless(shutil.which("mke2fs") and shutil.which("debugfs"), "needs e2fsprogs")
class DiskBlocks(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kt7-disk-blocks-")
        self.addCleanup(shutil.rmtree, self.folder)
        fs = os.path.join(self.folder, "state.ext4")
        with open(fs, "wb") as f:
            f.truncate(16 * MIB)
        subprocess.run(["mke2fs", "-q", "-t", "ext4", "-b", "4096", fs], check=True)
        payload = os.path.join(self.folder, "payload")
        with open(payload, "wb") as f:
            f.write(b"x" * 8192)
        subprocess.run(["debugfs", "-w", "-R", "write %s file" % payload, fs], check=True, capture_output=True)
        bmap = subprocess.run(["debugfs", "-R", "bmap /file 0", fs], check=True, capture_output=True, text=True)
        self.file_block = int(bmap.stdout.split()[-1])
        self.disk = os.path.join(self.folder, "disk.img")
        with open(self.disk, "wb") as f:
            f.truncate(20 * MIB)
        with open(fs, "rb") as source:
            poke(self.disk, 2 * MIB, source.read())
        write_gpt(self.disk, [("state", 2 * MIB, 16 * MIB), ("spare", 18 * MIB, MIB)])

    def test_partitions_by_name(self):
        self.assertEqual(partitions(self.disk), {"state": (2 * MIB, 16 * MIB), "spare": (18 * MIB, MIB)})

    def test_changes_are_found_block_by_block(self):
        before = disk_blocks.digest(self.disk)
        unchanged = disk_blocks.changed_blocks(before, disk_blocks.digest(self.disk))
        self.assertEqual(unchanged, {"state": [], "spare": []})
        cases = [
            ("a byte in a file's block", 2 * MIB + self.file_block * 4096 + 5, b"y", {"state": [self.file_block]}),
            ("a block of zeros written over data", 2 * MIB + self.file_block * 4096, b"\0" * 4096,
             {"state": [self.file_block]}),
            ("data in a hole of the other partition", 18 * MIB + 3 * 4096 + 100, b"z", {"spare": [3]}),
        ]
        for name, offset, data, expected in cases:
            with self.subTest(name):
                with open(self.disk, "rb") as f:
                    f.seek(offset)
                    old = f.read(len(data))
                poke(self.disk, offset, data)
                changed = disk_blocks.changed_blocks(before, disk_blocks.digest(self.disk))
                poke(self.disk, offset, old)
                self.assertEqual({p: b for p, b in changed.items() if b}, expected)

    def test_the_mount_record_is_the_superblock_and_the_journal_alone(self):
        record = disk_blocks.ext4_mount_record(self.disk, "state")
        self.assertIn(0, record)
        journal = subprocess.run(["debugfs", "-R", "bmap <8> 0", os.path.join(self.folder, "state.ext4")],
                                 check=True, capture_output=True, text=True)
        self.assertIn(int(journal.stdout.split()[-1]), record)
        # 16 MiB of ext4 has a journal of 1024 blocks: the record is it and the superblock.
        self.assertEqual(len(record), 1 + 1024)
        self.assertNotIn(self.file_block, record)
        with self.assertRaises(ValueError):
            disk_blocks.ext4_mount_record(self.disk, "spare")


if __name__ == "__main__":
    unittest.main()
