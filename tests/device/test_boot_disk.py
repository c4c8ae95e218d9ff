"""The boot loader's entry as a boot of the harness changes it: options
added, a panel's mode in place of the entry's, another initramfs.

    python3 -m unittest discover -s tests/device -p 'test_*.py'
"""
import unittest

from boot_disk import DiskError, with_options

ENTRY = ("title KT7 2027.1\nversion 2027.1\nlinux /kt7/kt7_2027.1.vmlinuz\ninitrd /kt7/kt7_2027.1.initrd\n"
         "options root=PARTLABEL=kt7_2027.1 ro quiet video=Virtual-1:800x480 console=tty0\n")


class EntryOptions(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("nothing added", [], None, ENTRY),
            ("an option added at the end", ["kt7-test.hold"], None,
             ENTRY.replace("console=tty0", "console=tty0 kt7-test.hold")),
            ("the panel's mode replaces the entry's for that connector", ["video=Virtual-1:480x800"], None,
             ENTRY.replace(" video=Virtual-1:800x480 console=tty0", " console=tty0 video=Virtual-1:480x800")),
            ("another connector's mode is added beside it", ["video=HDMI-A-1:1024x600"], None,
             ENTRY.replace("console=tty0", "console=tty0 video=HDMI-A-1:1024x600")),
            ("another initramfs", [], "/kt7/initrd-right.img",
             ENTRY.replace("initrd /kt7/kt7_2027.1.initrd", "initrd /kt7/initrd-right.img")),
        ]
        for name, extra, initrd, expected in cases:
            with self.subTest(name):
                self.assertEqual(with_options(ENTRY, extra, initrd), expected)

    def test_an_entry_without_options_is_refused(self):
        with self.assertRaises(DiskError):
            with_options("title KT7\nlinux /kt7/vmlinuz\n", ["quiet"])


if __name__ == "__main__":
    unittest.main()
