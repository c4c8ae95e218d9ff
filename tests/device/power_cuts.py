"""Power cuts during starts that rewrite the support copies and change the
stored choice.

Each round gives the support files new content, restarts the session and
changes the choice in the chooser (Page Down, then Up or Down to the other
application, Enter), and cuts the power at a random moment of that, from the
restart to shortly after the application started. The next boot holds the
session (kernel option kt7-test.hold) while every copy and config.txt is
read: each must hold its old or its new content, whole. Then the session
starts; after that start (no input: the stored choice starts) no temporary
file may be left and every copy must be new.

The cut loses whatever the device had written and not flushed (the disk's
volatile cache, tests/device/machine.py), so a missing fsync, a folder not
synced after a rename or flushes in the wrong order show up here as a copy
or a config.txt that is neither old nor new, or gone.

The moment of each cut comes from a seed, printed, so that a failing round
can be run again: tests/device/run.py --power-cuts 1 --seed SEED.
"""
import random
import time

from checks import started, wait_for_first_start_of_this_boot
from device_facts import APP_FOLDERS, MIRTA, ROOT, STARTED_LOG, SUPPORT_FILES, SUPPORT_SOURCE, UNIT, VALMORE, q
from expect import expect, expect_that
from machine import log
from polling import poll_until

# From the restart to a few seconds after the application started: the
# window in which the loader writes. Measured under software emulation with
# the X server kept up between sessions: the copies 1 to 3 s after the
# restart, the choice at about 9 s, the application started at 10 to 12 s.
CUT_WINDOW_SECONDS = 15
SUPPORT_FILE_BYTES = 1 << 20


class PowerCut(Exception):
    pass


def hashes(machine):
    """sha256 of every copy and of the sources, and config.txt's content."""
    paths = [SUPPORT_SOURCE + "/" + n for n in SUPPORT_FILES]
    paths += [f + "/" + n for f in APP_FOLDERS.values() for n in SUPPORT_FILES]
    result = {}
    for path in paths:
        code, output = machine.execute("sha256sum < %s" % q(ROOT + "/" + path))
        result[path] = output.split()[0] if code == 0 else "missing"
    code, output = machine.execute("cat %s" % q(ROOT + "/config.txt"))
    result["config.txt"] = output if code == 0 else "missing"
    return result


def temporaries(machine):
    return machine.succeed("find %s -name '.kt7-*' -print" % q(ROOT)).strip()


def one_round(machine, pictures, number, seed):
    rng = random.Random(seed)
    cut_at = rng.uniform(0, CUT_WINDOW_SECONDS)
    # New support content, on disk for sure before the start begins. One
    # step a command: errexit ends the command at the first step that fails,
    # where it passes over a failure before an `&&`.
    machine.succeed(
        "for name in %s; do { echo round %d $name; head -c %d /dev/urandom; } >%s/$name.new;"
        " chown kt7:kt7 %s/$name.new; mv %s/$name.new %s/$name; done; sync"
        % (" ".join(SUPPORT_FILES), number, SUPPORT_FILE_BYTES, *([q(ROOT + "/" + SUPPORT_SOURCE)] * 4))
    )
    before = hashes(machine)
    old_choice = before["config.txt"]
    new_choice = MIRTA if old_choice == VALMORE else VALMORE
    key = "down" if new_choice == MIRTA else "up"
    starts = len(started(machine))
    log("power cut %d: seed %d, cut %.1f s after the restart, choice %s -> %s" % (number, seed, cut_at, old_choice, new_choice))

    restart = time.monotonic()

    def cut():
        machine.power_cut()
        raise PowerCut()

    def checkpoint():
        if time.monotonic() - restart >= cut_at:
            cut()

    def wait_for(look, what):
        """Waits for the session to get somewhere, until the cut: at its
        moment every wait of the round ends there (PowerCut), so the
        deadline, past the whole window, is never what ends one."""
        poll_until(look, CUT_WINDOW_SECONDS + 60, "%s (the cut due %.1f s after the restart)" % (what, cut_at),
                   until=lambda seen: seen or checkpoint(), interval=0.1)

    # Where the session was when the power went, for the outcome.
    phase = "before the prompt"
    try:
        machine.succeed("systemctl --no-block restart %s" % UNIT)
        wait_for(lambda: pictures.shows_prompt(machine.screen()), "the prompt")
        phase = "at the prompt"
        checkpoint()
        machine.send_key("pgdn")
        wait_for(lambda: pictures.shows_chooser(machine.screen()), "the chooser")
        phase = "in the chooser"
        checkpoint()
        machine.send_key(key)
        checkpoint()
        machine.send_key("ret")
        phase = "after Enter"
        wait_for(lambda: len(started(machine)) > starts, "the application's start")
        phase = "after the application started"
        # Nothing more to wait for: the cut falls at its drawn moment.
        time.sleep(max(0.0, restart + cut_at - time.monotonic()))
        cut()
    except PowerCut:
        pass

    # The session is held at this boot until the files are read as the cut
    # left them; then it starts as at any boot.
    machine.start(kernel_options=["kt7-test.hold"])
    after = hashes(machine)
    machine.succeed(
        "mkdir -p /run/systemd/system/kt7-loader.service.d && printf '[Unit]\\nConditionKernelCommandLine=\\n'"
        " >/run/systemd/system/kt7-loader.service.d/release.conf && systemctl daemon-reload && systemctl start %s" % UNIT
    )
    machine.wait_until_screen(pictures.shows_splash, 240, "the splash after the power cut")
    for path, content in after.items():
        if path == "config.txt":
            expect_that(content in (old_choice, new_choice), "config.txt to hold %r or %r" % (old_choice, new_choice),
                        repr(content))
        elif not path.startswith(SUPPORT_SOURCE):
            source = SUPPORT_SOURCE + "/" + path.rsplit("/", 1)[1]
            expect_that(content in (before[path], before[source]),
                        "%s old (sha256 %s) or new (%s)" % (path, before[path], before[source]), content)
    # The sources were synced before the restart: the cut cannot touch them.
    for name in SUPPORT_FILES:
        source = SUPPORT_SOURCE + "/" + name
        expect(after[source], before[source], "the sha256 of the source %s after the cut" % source)
    # The next start, without input: the stored choice starts again.
    name, _ = wait_for_first_start_of_this_boot(machine)
    expected = "VALMORE" if after["config.txt"] == VALMORE else "MIRTA"
    expect(name, expected, "the application started with %r stored" % after["config.txt"])
    expect(temporaries(machine), "", "temporary files left after the next start")
    final = hashes(machine)
    for folder in APP_FOLDERS.values():
        for name in SUPPORT_FILES:
            source = SUPPORT_SOURCE + "/" + name
            expect(final[folder + "/" + name], before[source], "the sha256 of %s/%s after the next start" % (folder, name))
    which = "config %s" % ("new" if after["config.txt"] == new_choice else "old")
    copies = sum(after[f + "/" + n] == before[SUPPORT_SOURCE + "/" + n] for f in APP_FOLDERS.values() for n in SUPPORT_FILES)
    return "cut %4.1f s after the restart (%s): %s, %d of %d copies new" % (
        cut_at, phase, which, copies, len(APP_FOLDERS) * len(SUPPORT_FILES))


def run_power_cuts(machine, pictures, count, seed, outcomes):
    """count rounds; their (seed, outcome) are appended to outcomes as they
    end. Raises at the first fault."""
    # Each round starts from a settled device: the boot's own start has
    # stored its choice and started the application.
    machine.wait_until_succeeds("test -s %s && test -s %s" % (STARTED_LOG, q(ROOT + "/config.txt")), 300)
    rng = random.Random(seed)
    for number in range(1, count + 1):
        round_seed = rng.randrange(1 << 31)
        outcome = one_round(machine, pictures, number, round_seed)
        log("power cut %d (seed %d): %s; whole and clean after the next start" % (number, round_seed, outcome))
        outcomes.append((round_seed, outcome))
