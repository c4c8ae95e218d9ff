#!/usr/bin/env python3
"""Boots a device image in QEMU and runs the device tests on it.

    run.py --image DIR [--arch amd64|arm64] [--checks all|road|none|NAME,...] [--power-cuts N]
           [--seed S] [--update-cuts N --updates IMG] [--workdir DIR] [--shell]
    run.py --list [--checks ...]     the names of the chosen checks

Every check also runs alone: it declares what it needs of the device, and
what it needs is brought about first when the checks before it did not run.

DIR holds test-disk.img, the tests' copy of the device's disk (tests/device/build_image.sh).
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

from checks import CHECKS, NEEDS, Context  # noqa: E402
from device_facts import Pictures, UNIT  # noqa: E402
from machine import Machine, MachineError, log  # noqa: E402
import power_loss  # noqa: E402,F401 - its check joins CHECKS
import rollbacks  # noqa: E402,F401 - its checks join CHECKS
import example_image  # noqa: E402
import system_updates  # noqa: E402
import shipped_image  # noqa: E402,F401 - its check joins CHECKS
import turned_panel  # noqa: E402,F401 - its checks join CHECKS
from panel import PanelRecorder  # noqa: E402
from power_cuts import run_power_cuts  # noqa: E402
from update_cuts import run_update_cuts  # noqa: E402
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


def recover(machine, name, error):
    """After a failure: the journal for the post-mortem; after a machine
    error (or a device that is off) a power cycle, so that what runs next
    finds a device that answers."""
    if not isinstance(error, MachineError) and machine.process is not None and machine.process.poll() is None:
        save_journal(machine, name)
        return
    if machine.process is not None and machine.process.poll() is None:
        save_journal(machine, name)
    machine.power_cycle("%s: %s" % (name, error))


def run_rounds(machine, pictures, name, count, seed, rounds, whole, passed, failed):
    """`count` rounds of cuts by `rounds` (power_cuts or update_cuts) on a
    device that has the package; each round that `whole` describes adds
    (round seed, outcome) to the table printed at the end."""
    seed = seed if seed is not None else random.randrange(1 << 31)
    key = name.replace(" ", "_")
    log("%s: %d rounds, seed %d" % (name, count, seed))
    outcomes = []
    try:
        # dpkg still knows a purged package ("un", exit 0): only "ii" is installed.
        if not machine.execute("dpkg-query -W -f='${db:Status-Abbrev}' kt7-loader")[1].startswith("ii"):
            # A check purged the package: a fresh disk from the image.
            machine.shutdown()
            os.unlink(machine.disk)
            machine.start()
        machine.wait_for_unit(UNIT)
        rounds(machine, pictures, count, seed, outcomes)
        passed.append(key)
    except Exception as error:  # noqa: BLE001 - reported like a check's failure
        failed.append(key)
        log("FAIL %s (seed %d)\n%s" % (name, seed, traceback.format_exc()))
        recover(machine, key, error)
    print("%s (seed %d): %d of %d rounds %s" % (name, seed, len(outcomes), count, whole), flush=True)
    for number, (round_seed, outcome) in enumerate(outcomes, 1):
        print("  %3d  seed %10d  %s" % (number, round_seed, outcome), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--image")
    parser.add_argument("--arch", default="amd64")
    parser.add_argument("--checks", default="all", help="all, road, none, or check names separated by commas")
    parser.add_argument("--power-cuts", type=int, default=0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--update-cuts", type=int, default=0)
    parser.add_argument("--updates", default=None, help="the updates' disk image (scripts/device makes it)")
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--shell", action="store_true")
    parser.add_argument("--list", action="store_true", help="print the chosen checks' names and end")
    parser.add_argument("--example", default=None,
                        help="the integrator's example device's folder (tests/device/build_example.sh)")
    args = parser.parse_args()

    # Unknown names are found before minutes of booting, not after.
    names = [c.__name__ for c in CHECKS] + example_image.NAMES + system_updates.NAMES
    chosen = {"all": set(names), "road": ROAD, "none": set()}.get(args.checks)
    chosen = set(args.checks.split(",")) if chosen is None else chosen
    unknown = chosen - set(names)
    if unknown:
        parser.error("no such check: %s (the checks: %s)" % (", ".join(sorted(unknown)), ", ".join(names)))
    if args.list:
        print("\n".join(name for name in names if name in chosen))
        return 0
    if chosen & set(example_image.NAMES) and not (args.example and args.updates):
        parser.error("the example device's checks need --example and --updates")
    if not args.image:
        parser.error("--image is needed")

    workdir = args.workdir or tempfile.mkdtemp(prefix="kt7-device-")
    if os.path.exists(os.path.join(workdir, "disk.raw")):
        os.unlink(os.path.join(workdir, "disk.raw"))
    os.makedirs(workdir, exist_ok=True)
    if args.update_cuts and not args.updates:
        parser.error("--update-cuts needs --updates")
    machine = Machine(
        os.path.abspath(args.image), workdir, args.arch, read_only_disks=[os.path.abspath(args.updates)] if args.updates else []
    )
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
        # While every check so far ran and passed in order, each found the
        # device as the one before left it; after a gap or a failure each
        # check's needs are brought about first.
        in_order = True
        last_check_boot = None
        for check in CHECKS:
            if check.__name__ not in chosen:
                in_order = False
                continue
            begun = time.monotonic()
            try:
                context.checks_this_boot = last_check_boot == machine.boots
                if not in_order:
                    for need in getattr(check, "needs", ()):
                        log("%s needs: %s" % (check.__name__, need))
                        NEEDS[need](context)
                        context.checks_this_boot = True
                last_check_boot = machine.boots
                check(context)
                passed.append(check.__name__)
                log("PASS %s (%.0f s)" % (check.__name__, time.monotonic() - begun))
            except Exception as error:  # noqa: BLE001 - every failure is reported, then the next check runs
                in_order = False
                failed.append(check.__name__)
                log("FAIL %s (%.0f s)\n%s" % (check.__name__, time.monotonic() - begun, traceback.format_exc()))
                recover(machine, check.__name__, error)
        # The panel is looked at by the checks that need it; the example
        # device and the power cuts need the emulated processor's time more.
        panel.pause()
        if chosen & set(example_image.NAMES):
            example_image.run_example(os.path.abspath(args.example), os.path.join(workdir, "example"), args.arch,
                                      os.path.abspath(args.updates), pictures, chosen, passed, failed,
                                      machine.accelerator)
        if chosen & set(system_updates.NAMES):
            system_updates.run_system_updates(os.path.abspath(args.image), os.path.join(workdir, "system-updates"),
                                              args.arch, chosen, passed, failed, machine.accelerator)
        if args.power_cuts:
            run_rounds(machine, pictures, "power cuts", args.power_cuts, args.seed, run_power_cuts, "whole", passed, failed)
        if args.update_cuts:
            run_rounds(
                machine, pictures, "update cuts", args.update_cuts, args.seed, run_update_cuts, "came back and finished",
                passed, failed,
            )
    finally:
        panel.stop()
        machine.shutdown()
    print(timeline.report(), flush=True)
    strip = os.path.join(machine.screens, "strip")
    os.makedirs(strip, exist_ok=True)
    shown = panel.write_strip(strip)
    if shown:
        print("the panel from power on (%s):" % strip, flush=True)
        for name, seconds, shows, mode in shown:
            print("  %-12s %6.1f s  %-8s %dx%d" % (name, seconds, shows, mode[0], mode[1]), flush=True)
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
