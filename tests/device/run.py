#!/usr/bin/env python3
"""Boots a device image in QEMU and runs the device tests on it.

    run.py --image DIR [--arch amd64|arm64] [--checks all|road|none|NAME,...] [--power-cuts N]
           [--seed S] [--workdir DIR] [--shell]

DIR holds root.img, vmlinuz and initrd.img (tests/device/build_image.sh).
The checks share one boot where they do not interfere; then the power cuts
boot the device again for each round. At the end: the boot timeline and
"N passed, N failed".
"""
import argparse
import os
import random
import select
import shutil
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from checks import CHECKS, Context  # noqa: E402
from device_facts import Pictures, UNIT  # noqa: E402
from machine import Machine, log  # noqa: E402
from panel import PanelRecorder  # noqa: E402
from power_cuts import run_power_cuts  # noqa: E402
from timeline import Timeline  # noqa: E402

# The road, for a quick look (--checks road): the checks up to the loader's
# return after the session, on one boot.
ROAD = {
    "splash_fills_the_panel",
    "page_down_in_the_prompt_opens_the_chooser",
    "the_panel_shows_one_picture_from_power_on_to_the_chooser",
    "down_and_enter_start_the_chosen_application",
    "unit_is_active_on_the_panel_mode",
    "files_of_a_start_are_right",
    "session_lasts_while_the_application_runs",
    "a_tap_on_a_button_starts_its_application",
    "the_unit_restarted_the_session_after_2_seconds",
}


def interactive_shell(machine):
    """The device's root shell on this terminal until end of input."""
    print("device shell (root); end with Ctrl-D. Screens: machine.screenshot via the tests.", flush=True)
    machine.shell.sendall(b"PS1='kt7-device# '; export PS1; stty echo 2>/dev/null; echo\n")
    while machine.process.poll() is None:
        ready, _, _ = select.select([sys.stdin, machine.shell], [], [], 1.0)
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                break
            machine.shell.sendall(line.encode())
        if machine.shell in ready:
            data = machine.shell.recv(65536)
            if not data:
                break
            sys.stdout.write(data.decode(errors="replace"))
            sys.stdout.flush()


def save_journal(machine, name):
    """The device's journal of this boot, for a failure's post-mortem."""
    if machine.process is None:
        return
    try:
        text = machine.succeed("journalctl -b -o short-monotonic --no-pager", timeout=120)
    except Exception as error:  # noqa: BLE001 - the failure itself matters more
        text = "journal not read: %s\n" % error
    path = os.path.join(machine.workdir, "journal-%s.txt" % name)
    with open(path, "w") as f:
        f.write(text)
    log("the device's journal: " + path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--image", required=True)
    parser.add_argument("--arch", default="amd64")
    parser.add_argument("--checks", default="all", help="all, road, none, or check names separated by commas")
    parser.add_argument("--power-cuts", type=int, default=0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--shell", action="store_true")
    args = parser.parse_args()

    workdir = args.workdir or tempfile.mkdtemp(prefix="kt7-device-")
    if os.path.exists(os.path.join(workdir, "disk.qcow2")):
        os.unlink(os.path.join(workdir, "disk.qcow2"))
    os.makedirs(workdir, exist_ok=True)
    machine = Machine(os.path.abspath(args.image), workdir, args.arch)
    log("work folder %s (console.log, qemu.log, screens/)" % workdir)
    passed, failed = [], []
    timeline = Timeline()
    started = time.monotonic()
    pictures = Pictures()
    # From before the power on: the panel at boot is part of what is tested.
    panel = PanelRecorder(machine.panel_socket, pictures, workdir, machine.screens)
    panel.start()
    try:
        machine.start()
        log("booted with %s in %.0f s" % (machine.accelerator, time.monotonic() - started))
        if args.shell:
            interactive_shell(machine)
            return 0
        context = Context(machine, pictures, timeline, panel)
        chosen = {"all": {c.__name__ for c in CHECKS}, "road": ROAD, "none": set()}.get(args.checks)
        chosen = set(args.checks.split(",")) if chosen is None else chosen
        unknown = chosen - {c.__name__ for c in CHECKS}
        if unknown:
            raise SystemExit("no such check: " + ", ".join(sorted(unknown)))
        checks = [c for c in CHECKS if c.__name__ in chosen]
        for check in checks:
            begun = time.monotonic()
            try:
                check(context)
                passed.append(check.__name__)
                log("PASS %s (%.0f s)" % (check.__name__, time.monotonic() - begun))
            except Exception:  # noqa: BLE001 - every failure is reported, then the next check runs
                failed.append(check.__name__)
                log("FAIL %s (%.0f s)\n%s" % (check.__name__, time.monotonic() - begun, traceback.format_exc()))
                save_journal(machine, check.__name__)
                if machine.process is None:
                    machine.start()
        # The panel is looked at by the checks that need it; the power cuts
        # need the emulated processor's time more.
        panel.pause()
        if args.power_cuts:
            seed = args.seed if args.seed is not None else random.randrange(1 << 31)
            log("power cuts: %d rounds, seed %d" % (args.power_cuts, seed))
            if "purge_removes_everything" in passed:
                # The purge took the package away: a fresh disk from the image.
                machine.shutdown()
                os.unlink(machine.disk)
                machine.start()
            try:
                machine.wait_for_unit(UNIT)
                run_power_cuts(machine, pictures, args.power_cuts, seed)
                passed.append("power_cuts")
            except Exception:  # noqa: BLE001
                failed.append("power_cuts")
                log("FAIL power cuts (seed %d)\n%s" % (seed, traceback.format_exc()))
                save_journal(machine, "power_cuts")
    finally:
        panel.stop()
        machine.shutdown()
    print(timeline.report(), flush=True)
    log("screens in %s" % machine.screens)
    log("total %.0f s" % (time.monotonic() - started))
    if failed:
        log("failed: " + ", ".join(failed))
    print("%d passed, %d failed" % (len(passed), len(failed)), flush=True)
    if not failed and not args.workdir:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
