"""The system's status as system-trial reports it, from the facts it reads:
the boot loader's variables, the entries' names on the ESP (which hold their
tries), the running system's version and command line, and the record of
the last given-up try; and the reason a trial boot's deadline records, from
what its units got to (systemctl and journalctl stand-ins answer for them)."""
import os
import re
import struct
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_TRIAL = os.path.join(HERE, "..", "..", "dist", "image", "system-trial")
VENDOR = "4a67b082-0a4c-41cf-b6c7-440b29bb8c4f"


class Device:
    """The files system-trial reads, for a device running VERSION."""

    def __init__(self, version):
        self.version = version
        self.dir = tempfile.TemporaryDirectory()
        self.path = self.dir.name
        for folder in ("efivars", "entries", "records"):
            os.makedirs(os.path.join(self.path, folder))
        self.write("os-release", "ID=debian\nIMAGE_ID=kt7-device\nIMAGE_VERSION=%s\n" % version)
        self.write("cmdline", "root=PARTLABEL=kt7_%s ro panic=10 quiet\n" % version)
        self.write("guard-status", "STATE=good\nKEPT_RELEASE=1.0.0+deb13\n")
        self.write("entries/kt7_%s.conf" % version, "")

    def write(self, name, text):
        with open(os.path.join(self.path, name), "w") as f:
            f.write(text)

    def booted_counted(self, entry):
        """systemd-boot's LoaderBootCountPath: attributes, then UTF-16LE."""
        path = "\\loader\\entries\\" + entry
        with open(os.path.join(self.path, "efivars", "LoaderBootCountPath-" + VENDOR), "wb") as f:
            f.write(struct.pack("<I", 6) + (path + "\0").encode("utf-16-le"))

    def status(self):
        result = subprocess.run(["sh", SYSTEM_TRIAL, "status"], env=self.environment(), capture_output=True,
                                text=True, check=True)
        return dict(line.split("=", 1) for line in result.stdout.splitlines())

    def environment(self, **more):
        return dict(os.environ, KT7_SYSTEM_EFIVARS=os.path.join(self.path, "efivars"),
                           KT7_SYSTEM_ENTRIES=os.path.join(self.path, "entries"),
                           KT7_SYSTEM_RECORDS=os.path.join(self.path, "records"),
                           KT7_SYSTEM_LAST_UPDATE=os.path.join(self.path, "last-update"),
                           KT7_SYSTEM_OS_RELEASE=os.path.join(self.path, "os-release"),
                           KT7_SYSTEM_COMMAND_LINE=os.path.join(self.path, "cmdline"),
                    KT7_SYSTEM_GUARD_STATUS=os.path.join(self.path, "guard-status"), **more)

    def deadline(self, active, display_failed):
        """system-trial deadline on a trial boot whose units in `active`
        are active, the display's having failed in this boot or not: the
        record it leaves, and whether it rebooted."""
        tools = os.path.join(self.path, "tools")
        os.makedirs(tools)
        calls = os.path.join(self.path, "calls")
        self.write("tools/systemctl", """#!/bin/sh
case $1 in
is-active) for unit in $ACTIVE_UNITS; do [ "$unit" != "$3" ] || exit 0; done; exit 3 ;;
*) echo "systemctl $*" >>%s ;;
esac
""" % calls)
        failure = "echo \"kt7-loader-display.service: Failed with result 'exit-code'.\""
        self.write("tools/journalctl", "#!/bin/sh\n%s\n" % (failure if display_failed else "true"))
        for tool in ("systemctl", "journalctl"):
            os.chmod(os.path.join(tools, tool), 0o755)
        self.booted_counted("kt7_%s+0-3.conf" % self.version)
        subprocess.run(["sh", SYSTEM_TRIAL, "deadline"], check=True, capture_output=True, text=True,
                       env=self.environment(PATH=tools + ":" + os.environ["PATH"], ACTIVE_UNITS=" ".join(active)))
        with open(os.path.join(self.path, "records", "last-trial")) as f:
            record = dict(line.split("=", 1) for line in f.read().splitlines())
        with open(calls) as f:
            return record, f.read().splitlines()


class Status(unittest.TestCase):
    def test_cases(self):
        never = "it never came far enough to say why (its kernel, initramfs or root)"
        cases = [
            # (what, running version, entries besides its own, the booted counted entry,
            #  the record of the last try, the status lines expected)
            ("a steady boot", "2027.1", [], None, None, {}),
            ("the first trial boot", "2027.2", ["kt7_2027.1.conf"], "kt7_2027.2+2-1.conf", None,
             {"SYSTEM_TRIAL": "2027.2", "SYSTEM_TRIAL_ENTRY": "kt7_2027.2+2-1.conf", "SYSTEM_TRIES_LEFT": "2",
              "SYSTEM_TRIAL_STATE": "waiting for a loader's whole start"}),
            ("a newer version for the next boot", "2027.1", ["kt7_2027.2+3-0.conf"], None, None,
             {"SYSTEM_NEXT": "2027.2", "SYSTEM_NEXT_TRIES_LEFT": "3"}),
            ("a newer version whose tries are spent, its trial's reason recorded", "2027.1",
             ["kt7_2027.2+0-3.conf"], None, "VERSION=2027.2\nREASON=its display (the X server) never started\n",
             {"SYSTEM_GIVEN_UP": "2027.2", "SYSTEM_GIVEN_UP_REASON": "its display (the X server) never started"}),
            ("tries spent with no record of its own", "2027.1", ["kt7_2027.2+0-3.conf"], None,
             "VERSION=2026.9\nREASON=its display (the X server) never started\n",
             {"SYSTEM_GIVEN_UP": "2027.2", "SYSTEM_GIVEN_UP_REASON": never}),
            ("an older version's spent entry is no news", "2027.1", ["kt7_2026.9+0-3.conf"], None, None, {}),
            ("versions compare by their numbers", "2027.9", ["kt7_2027.10+0-3.conf"], None, None,
             {"SYSTEM_GIVEN_UP": "2027.10", "SYSTEM_GIVEN_UP_REASON": never}),
        ]
        for what, version, entries, counted, record, expected in cases:
            with self.subTest(what):
                device = Device(version)
                self.addCleanup(device.dir.cleanup)
                for entry in entries:
                    device.write("entries/" + entry, "")
                if counted:
                    device.booted_counted(counted)
                    device.write("entries/" + counted, "")
                if record:
                    device.write("records/last-trial", record)
                wanted = {"SYSTEM_VERSION": version, "SYSTEM_SLOT": "kt7_" + version, "STATE": "good",
                          "KEPT_RELEASE": "1.0.0+deb13"}
                wanted.update(expected)
                self.assertEqual(device.status(), wanted)


class Deadline(unittest.TestCase):
    def test_the_reason_recorded_is_what_the_boot_got_to(self):
        display, loader = "kt7-loader-display.service", "kt7-loader.service"
        cases = [
            # (what, units active at the deadline, the display failed in this boot, the reason)
            ("no display", [], False, "its display (the X server) never started"),
            ("a display in one more start of those that failed", [display], True,
             "its display (the X server) never started"),
            ("a display up, a loader that never showed its first frame", [display], False,
             "its loader never showed its first frame"),
            ("a loader up whose whole start never came", [display, loader], False,
             "no loader made its whole start on it"),
            ("a loader up after a display that failed once", [display, loader], True,
             "no loader made its whole start on it"),
        ]
        for what, active, failed, reason in cases:
            with self.subTest(what):
                device = Device("2027.2")
                self.addCleanup(device.dir.cleanup)
                record, calls = device.deadline(active, failed)
                self.assertEqual(record["VERSION"], "2027.2")
                self.assertRegex(record["REASON"], "^%s within [0-9]+ s of its boot$" % re.escape(reason))
                self.assertEqual(calls, ["systemctl reboot"])


if __name__ == "__main__":
    unittest.main()
