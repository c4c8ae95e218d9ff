"""The machine's test shell and its wait for a unit, without a machine.

A command of the checks must fail where any part of it fails: the line that
the harness sends runs here through this host's /bin/sh, as the device's
test shell runs it, with the image's own shell functions as
harness_shell.sh writes them, and its answer is read back as the harness
reads it. And a wait for a unit must end at once where the unit rests in
another state, and only there.

    python3 -m unittest discover -s tests/device -p 'test_*.py'
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from machine import UNIT_ON_ITS_WAY, UNIT_REACHED, UNIT_RESTS, Machine, read_answer, shell_line, unit_job_queued, unit_wait

HERE = os.path.dirname(os.path.abspath(__file__))
# The device's program that makes the root writable for a transaction; here
# a stand-in that records its calls (the host's root is not the device's).
ROOT_WRITABLE = "/usr/lib/kt7-device/root-writable"


def image_functions():
    """The functions file as harness_shell.sh puts it on the image."""
    with open(os.path.join(HERE, "harness_shell.sh")) as f:
        text = f.read()
    match = re.search(r"cat >\"\$tree/usr/local/lib/kt7-test/functions\" <<'SCRIPT'\n(.*?)\nSCRIPT\n", text, re.S)
    if not match:
        raise AssertionError("no functions file in harness_shell.sh")
    return match.group(1) + "\n"


class DeviceShell(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kt7-test-shell-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.calls = os.path.join(self.folder, "root-writable.calls")
        stand_in = os.path.join(self.folder, "root-writable")
        with open(stand_in, "w") as f:
            f.write("#!/bin/sh\necho \"$1\" >>%s\n" % self.calls)
        os.chmod(stand_in, 0o755)
        functions = image_functions()
        self.assertIn(ROOT_WRITABLE, functions, "writable's program in the image's functions")
        self.functions = os.path.join(self.folder, "functions")
        with open(self.functions, "w") as f:
            f.write(functions.replace(ROOT_WRITABLE, stand_in))

    def run_command(self, command, guest_seconds=20):
        token = "0123456789abcdef"
        line = shell_line(command, token, guest_seconds, folder=os.path.join(self.folder, "run"),
                          functions=self.functions)
        sent_back = subprocess.run(["/bin/sh", "-c", line], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                   timeout=guest_seconds + 30).stdout.decode()
        answer = read_answer(sent_back, token)
        self.assertIsNotNone(answer, "an answer in %r" % sent_back)
        return answer

    def writable_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return f.read().split()

    def test_a_command_fails_where_any_part_of_it_fails(self):
        # (what, command, exit code or None for any failure, its output or a part of it)
        cases = [
            ("the first of two commands fails", "false; echo after", None, ""),
            ("the last command fails", "true; false", 1, ""),
            ("an unset variable", 'echo "$KT7_NOT_SET"; echo after', None, "unbound variable"),
            ("a command early in a pipeline fails", "false | cat; echo after", None, ""),
            ("an assignment from a command that fails", "x=$(false); echo after", None, ""),
            ("the first of && fails, then a command of its own", "false && true; echo after", 0, "after\n"),
            ("a failure said to be ignored", "grep -q kt7 /dev/null || true; echo after", 0, "after\n"),
            ("a failure that is a condition", "if grep -q kt7 /dev/null; then echo yes; else echo no; fi", 0, "no\n"),
            ("a negation that holds", "! false", 0, ""),
            ("a negation that does not", "! true", 1, ""),
            ("an exit code of its own", "echo out; exit 3", 3, "out\n"),
            ("output and errors, both", "echo out; echo error >&2", 0, "out\nerror\n"),
        ]
        for what, command, code, output in cases:
            with self.subTest(what):
                seen_code, seen_output = self.run_command(command)
                if code is None:
                    self.assertNotEqual(seen_code, 0, "exit code of %r" % command)
                    self.assertNotIn("after", seen_output)
                else:
                    self.assertEqual(seen_code, code, "exit code of %r: %s" % (command, seen_output))
                if output:
                    self.assertIn(output, seen_output)
                else:
                    self.assertNotIn("after", seen_output)

    def test_the_images_functions_keep_their_meaning(self):
        # (what, command, exit code, output, calls of root-writable)
        cases = [
            ("pids of a name that no process has", "pids kt7-no-such-name", 0, "", []),
            ("the newest of them, through a pipeline", 'pid=$(pids kt7-no-such-name | tail -1); echo "[$pid]"', 0,
             "[]\n", []),
            ("user_processes of a user that does not exist", "user_processes kt7-no-such-user", 0, "", []),
            ("writable with a command that succeeds", "writable echo inside", 0, "inside\n", ["begin", "end"]),
            ("writable with a command that fails: the root read-only again", "writable false", 1, "",
             ["begin", "end"]),
            ("writable passes on its command's exit code", "writable sh -c 'exit 4'", 4, "", ["begin", "end"]),
            ("a failed writable ends the command", "writable false; echo after", 1, "", ["begin", "end"]),
        ]
        for what, command, code, output, calls in cases:
            with self.subTest(what):
                if os.path.exists(self.calls):
                    os.unlink(self.calls)
                seen_code, seen_output = self.run_command(command)
                self.assertEqual((seen_code, seen_output), (code, output), command)
                self.assertEqual(self.writable_calls(), calls, "root-writable's calls for %r" % command)

    def test_journalctl_reads_again_while_it_leaves_a_file_out(self):
        # A stand-in for systemd's journalctl that leaves out the journal
        # file it reads, as truncated, for its first `bad` calls.
        stand_in = os.path.join(self.folder, "bin")
        os.mkdir(stand_in)
        calls = os.path.join(self.folder, "journalctl.calls")
        with open(os.path.join(stand_in, "journalctl"), "w") as f:
            f.write("#!/bin/sh\necho \"$*\" >>%s\n"
                    "if [ $(wc -l <%s) -le $KT7_BAD ]; then\n"
                    "  echo partial; echo 'Journal file /run/log/journal/x/system.journal is truncated, ignoring file.' >&2\n"
                    "  exit 0\nfi\necho whole; echo 'a warning of its own' >&2; exit 3\n" % (calls, calls))
        os.chmod(os.path.join(stand_in, "journalctl"), 0o755)
        # (what, calls that leave the file out, exit code, output, calls)
        cases = [
            ("read whole at once", 0, 3, "whole\na warning of its own\n", 1),
            ("read whole at the third", 2, 3, "whole\na warning of its own\n", 3),
            ("never read whole: the tenth's", 20, 0,
             "partial\nJournal file /run/log/journal/x/system.journal is truncated, ignoring file.\n", 10),
        ]
        for what, bad, code, output, count in cases:
            with self.subTest(what):
                if os.path.exists(calls):
                    os.unlink(calls)
                seen = self.run_command("KT7_BAD=%d PATH=%s:$PATH journalctl -b -t kt7-loader" % (bad, stand_in))
                self.assertEqual(seen, (code, output))
                with open(calls) as f:
                    self.assertEqual(f.read().splitlines(), ["-b -t kt7-loader"] * count)

    def test_pids_finds_a_running_process(self):
        # A process of this test's own, ended by its pid.
        process = subprocess.Popen(["sleep", "60"])
        try:
            code, output = self.run_command('pids sleep; test -n "$(pids sleep | tail -1)"')
            self.assertEqual(code, 0, output)
            self.assertIn(str(process.pid), output.split())
        finally:
            process.kill()
            process.wait()

    def test_a_command_past_its_deadline_is_ended_there(self):
        code, output = self.run_command("echo begun; sleep 30", guest_seconds=1)
        self.assertEqual((code, output), (124, "begun\n"))


class UnitWait(unittest.TestCase):
    def test_a_unit_rests_only_when_inactive_or_failed_with_no_job(self):
        # (ActiveState, SubState, Job as systemctl show prints it or None for no line, wanted, verdict)
        cases = [
            ("active", "running", None, "active", UNIT_REACHED),
            ("activating", "start", "812", "active", UNIT_ON_ITS_WAY),
            ("activating", "start-pre", None, "active", UNIT_ON_ITS_WAY),
            ("activating", "auto-restart", None, "active", UNIT_ON_ITS_WAY),
            ("deactivating", "stop-sigterm", None, "active", UNIT_ON_ITS_WAY),
            ("reloading", "reload", None, "active", UNIT_ON_ITS_WAY),
            # A start waiting for the units it is ordered after.
            ("inactive", "dead", "57", "active", UNIT_ON_ITS_WAY),
            ("failed", "failed", "58", "active", UNIT_ON_ITS_WAY),
            ("inactive", "dead", None, "active", UNIT_RESTS),
            ("inactive", "dead", "", "active", UNIT_RESTS),
            ("inactive", "dead", "0", "active", UNIT_RESTS),
            ("failed", "failed", None, "active", UNIT_RESTS),
            ("inactive", "dead", None, "inactive", UNIT_REACHED),
            ("active", "running", None, "inactive", UNIT_ON_ITS_WAY),
            ("failed", "failed", None, "inactive", UNIT_RESTS),
            ("failed", "failed", None, "failed", UNIT_REACHED),
            ("inactive", "dead", None, "failed", UNIT_RESTS),
        ]
        for active, sub, job, wanted, verdict in cases:
            properties = {"ActiveState": active, "SubState": sub}
            if job is not None:
                properties["Job"] = job
            with self.subTest("%s (%s), job %r, waiting for %s" % (active, sub, job, wanted)):
                self.assertEqual(unit_wait(properties, wanted), verdict)
                self.assertEqual(unit_job_queued(properties), job not in (None, "", "0"))


if __name__ == "__main__":
    unittest.main()


class BootPanic(unittest.TestCase):
    """A boot is given up at the kernel's panic, not at the shell's time-out,
    and only the present power on's lines count."""

    def test_only_this_power_ons_panic_counts(self):
        folder = tempfile.mkdtemp(prefix="kt7-test-console-")
        self.addCleanup(shutil.rmtree, folder)
        machine = Machine.__new__(Machine)
        machine.console_log = os.path.join(folder, "console.log")
        first = (b"--- power on 1 (tcg) ---\n[    2.7] Oops: int3: 0000 [#1] PREEMPT SMP NOPTI\n"
                 b"[    2.7] Kernel panic - not syncing: Fatal exception in interrupt\n")
        with open(machine.console_log, "wb") as f:
            f.write(first)
        machine.console_at_power_on = 0
        self.assertEqual(machine._boot_panic(), "[    2.7] Kernel panic - not syncing: Fatal exception in interrupt")
        with open(machine.console_log, "ab") as f:
            f.write(b"\n--- power on 1 (tcg) ---\n")
            machine.console_at_power_on = f.tell()
            f.write(b"[    1.0] Linux version 6.12\n[    9.0] systemd[1]: Started\n")
        self.assertIsNone(machine._boot_panic())
