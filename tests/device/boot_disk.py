"""The device's disk as the firmware sees it: its GPT partitions by name, and
the boot loader's entry on the ESP, which the harness changes while the
device is off when a boot needs kernel options of its own (the unit's hold
after a power cut). mtools reads and writes the ESP inside the disk file, so
nothing is mounted."""
import os
import re
import struct
import subprocess
import uuid

SECTOR = 512
ENTRIES = "loader/entries"
# The system of each version: its root slot, and its kernel, initramfs and
# boot entry on the ESP, are all named so (kt7_VERSION).
SYSTEM_PREFIX = "kt7_"
# The root slot that waits for the next version's system.
EMPTY_SLOT = "_empty"


class DiskError(Exception):
    pass


def partition_table(path):
    """[(name, offset, size, type)] from the primary GPT: offset and size in
    bytes, the type as a uuid.UUID."""
    with open(path, "rb") as f:
        f.seek(SECTOR)
        header = f.read(92)
        if header[:8] != b"EFI PART":
            raise DiskError("%s has no GPT" % path)
        entries_lba, count, entry_size = struct.unpack_from("<QII", header, 72)
        f.seek(entries_lba * SECTOR)
        table = f.read(count * entry_size)
    found = []
    for number in range(count):
        entry = table[number * entry_size:(number + 1) * entry_size]
        kind = uuid.UUID(bytes_le=entry[:16])
        if kind.int == 0:
            continue
        first, last = struct.unpack_from("<QQ", entry, 32)
        name = entry[56:128].decode("utf-16-le").rstrip("\0")
        found.append((name, first * SECTOR, (last - first + 1) * SECTOR, kind))
    return found


def partitions(path):
    """{name: (offset, size)} in bytes, from the primary GPT."""
    return {name: (offset, size) for name, offset, size, _ in partition_table(path)}


def system_slot(path):
    """The name of the one root slot that holds a system on a disk as built
    (kt7_VERSION)."""
    slots = [name for name in partitions(path) if name.startswith(SYSTEM_PREFIX)]
    if len(slots) != 1:
        raise DiskError("%s has %d root slots that hold a system: %s" % (path, len(slots), slots))
    return slots[0]


def _esp(path):
    offset, _ = partitions(path)["esp"]
    return "%s@@%d" % (path, offset)


def esp_file(path, name):
    """The file NAME of the disk's ESP (a path on the ESP), as bytes."""
    return subprocess.run(["mtype", "-i", _esp(path), "::" + name], check=True, capture_output=True,
                          env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout


def esp_folder(path, name):
    """The names in the folder NAME of the disk's ESP."""
    listing = subprocess.run(["mdir", "-b", "-i", _esp(path), "::" + name], check=True, capture_output=True,
                             encoding="utf-8", env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout
    return sorted(line.rstrip("/").rsplit("/", 1)[-1] for line in listing.splitlines() if line.strip())


def entry_path(path):
    """The path on the ESP of the boot loader's entry of the disk's system:
    loader/entries/kt7_VERSION.conf, the version its root slot's."""
    return "%s/%s.conf" % (ENTRIES, system_slot(path))


def read_entry(path):
    """The boot loader's entry of the disk's system, as text."""
    return esp_file(path, entry_path(path)).decode()


def _debugfs(path, partition, request, name):
    """debugfs's REQUEST of the file NAME on an ext4 partition of the disk,
    at its offset (no mount): (stdout, stderr). debugfs splits a request at
    spaces outside double quotes."""
    offset, _ = partitions(path)[partition]
    result = subprocess.run(["debugfs", "-R", '%s "%s"' % (request, name), "%s?offset=%d" % (path, offset)],
                            capture_output=True, encoding="utf-8", errors="replace")
    return result.stdout, result.stderr


def partition_file(path, partition, name):
    """The text of the file NAME on an ext4 partition of the disk, or None
    when there is none."""
    text, errors = _debugfs(path, partition, "cat", name)
    return None if "File not found" in errors else text


def owner_and_mode(path, partition, name):
    """(uid, gid, permission bits) of the file NAME on an ext4 partition."""
    text, errors = _debugfs(path, partition, "stat", name)
    mode = re.search(r"Mode:\s+0?([0-7]+)", text)
    ids = re.search(r"User:\s+(\d+)\s+Group:\s+(\d+)", text)
    if not mode or not ids:
        raise DiskError("debugfs could not stat %s on %s: %s" % (name, partition, errors.strip()))
    return int(ids.group(1)), int(ids.group(2)), int(mode.group(1), 8) & 0o7777


def esp_has(path, name):
    """Whether the disk's ESP holds the file NAME (a path on the ESP)."""
    return subprocess.run(["mdir", "-b", "-i", _esp(path), "::" + name], capture_output=True,
                          env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).returncode == 0


def write_entry(path, text, workdir):
    """Replaces the entry; only while no machine runs from the disk."""
    staged = os.path.join(workdir, "entry.conf")
    with open(staged, "w") as f:
        f.write(text)
    subprocess.run(["mcopy", "-o", "-i", _esp(path), staged, "::" + entry_path(path)], check=True, capture_output=True,
                   env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    os.unlink(staged)


def _option_key(option):
    """What an option sets: its name, and for video= also the connector, so
    that a panel's mode given for a boot takes the place of the entry's."""
    name, _, value = option.partition("=")
    return name + "=" + value.split(":")[0] if name == "video" else None


def with_options(entry, extra, initrd=None):
    """The entry with kernel options added to its options line (a video=
    for the same connector replaces the entry's), and with another initramfs
    when one is named (its path on the ESP)."""
    if not extra and initrd is None:
        return entry
    lines = entry.splitlines()
    if initrd is not None:
        lines = ["initrd " + initrd if line.startswith("initrd ") else line for line in lines]
    replaced = {_option_key(o) for o in extra} - {None}
    for number, line in enumerate(lines):
        if line.startswith("options "):
            kept = [o for o in line.split()[1:] if _option_key(o) not in replaced]
            lines[number] = " ".join(["options"] + kept + list(extra))
            return "\n".join(lines) + "\n"
    raise DiskError("the boot loader's entry has no options line:\n" + entry)
