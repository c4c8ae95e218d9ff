"""SIGKILL at random moments of a start: every file the loader replaces is
afterwards its old or its new content, whole, and after the next normal
start no temporary file is left."""
import random
import time

import device as dev


class Summary:
    def __init__(self):
        self.kills = 0
        self.by_phase = {"creation": 0, "launch": 0}
        self.torn_seen = 0
        self.failures = []
        self.states = {}


def timeline(build):
    """Seconds from the loader's start until its window shows, and from Enter
    until the application has started, measured on one normal start."""
    device = dev.Device(build)
    try:
        began = time.monotonic()
        loader = dev.start(dev.loader_command(build, device), device)
        if not dev.eventually(dev.window_shown, 15):
            dev.kill(loader)
            raise RuntimeError("the loader showed no window")
        shown = time.monotonic()
        dev.choose_the_other_application()
        if not dev.eventually(lambda: device.started() != "", 10):
            dev.kill(loader)
            raise RuntimeError("the application did not start")
        started = time.monotonic()
        dev.stop(loader)
        return shown - began, started - shown
    finally:
        device.remove()


def one_kill(build, seed, window_delay, launch_delay, summary):
    chance = random.Random(seed)
    device = dev.Device(build, legacy=chance.random() < 0.5)
    try:
        loader = dev.start(dev.loader_command(build, device), device)
        # Half the kills fall while the window is made (support copies), half
        # after the choice (shortcuts, config.txt, the start).
        if chance.random() < 0.5:
            phase = "creation"
            time.sleep(chance.uniform(0, window_delay))
        else:
            phase = "launch"
            if not dev.eventually(dev.window_shown, 15):
                summary.failures.append("seed %d: no window" % seed)
                dev.kill(loader)
                return
            dev.choose_the_other_application()
            time.sleep(chance.uniform(0, launch_delay))
        dev.kill(loader)
        summary.kills += 1
        summary.by_phase[phase] += 1
        for path in device.torn():
            summary.failures.append("seed %d (%s): torn %s = %r" % (seed, phase, path, device.read(path)))
        now = device.files()
        state = tuple("new" if now[p] == device.new[p] and now[p] != device.old[p] else "old"
                      for p in sorted(now))
        summary.states[state] = summary.states.get(state, 0) + 1

        # The next normal start finishes the work and leaves no temporary file.
        loader = dev.start(dev.loader_command(build, device), device)
        if not dev.eventually(dev.window_shown, 15):
            summary.failures.append("seed %d: no window on the start after the kill" % seed)
            dev.kill(loader)
            return
        dev.choose_the_other_application()
        if not dev.eventually(lambda: device.started() != "", 10):
            summary.failures.append("seed %d: nothing started after the kill" % seed)
        code = dev.stop(loader)
        if code != 0:
            summary.failures.append("seed %d: exit code %s on the start after the kill" % (seed, code))
        for path in device.temporaries():
            summary.failures.append("seed %d: temporary left after the next start: %s" % (seed, path))
        for path in device.torn():
            summary.failures.append("seed %d: torn after the next start: %s" % (seed, path))
    finally:
        device.remove()


def run(build, kills):
    summary = Summary()
    window_delay, launch_delay = timeline(build)
    # A little past each phase, so that kills also land just after its end.
    window_delay *= 1.1
    launch_delay *= 1.2
    print("  window after %.2f s, application started %.2f s after Enter" % (window_delay, launch_delay),
          flush=True)
    base = random.SystemRandom().randrange(1 << 30)
    for i in range(kills):
        one_kill(build, base + i, window_delay, launch_delay, summary)
    summary.seeds = (base, base + kills - 1)
    return summary


def print_summary(summary):
    print("\nSIGKILL during a start: %d kills (%d while the window was made, %d after the choice), seeds %d-%d"
          % (summary.kills, summary.by_phase["creation"], summary.by_phase["launch"], *summary.seeds))
    print("  distinct states of the replaced files seen after a kill: %d" % len(summary.states))
    if summary.failures:
        for failure in summary.failures:
            print("  FAILED " + failure)
    else:
        print("  every file old or new and whole after each kill; no temporary file after the next start")
