"""What the panel shows over time: the emulated display sampled through a
QMP connection of its own, ten times a second and as fast as it can while
the panel is black, each sample classed as the splash picture, black, white,
text (the console or a cursor) or other (the loader's and the applications'
own frames), with its mode and the boot it belongs to.

    recorder = PanelRecorder(machine.panel_socket, pictures, machine.workdir, machine.screens)
    recorder.start()          # before the power on: it waits for the socket
    ...
    samples = recorder.take()  # what was sampled since the last take
    recorder.pause()           # sampling costs the emulated machine processor
    recorder.resume()          # time, so it runs only while it is looked at
    report = PanelReport(samples, machine.panel, boot=machine.qemu_pid())
    started, within = x_server_start(machine)    # timeline.py
    report.problems(longest_black=0.3, origin=machine.power_on_time, handover_black=1.5, unseen=2.0,
                    x_server_start=started, x_server_within=within)
"""
import collections
import os
import threading
import time

from pictures import read_ppm, scale, write_png
from qmp import QmpClient, QmpError

# Between the starts of two samples. A black run is known only to within
# the samples around it, so the sampling sets how short a black the checks
# can vouch for: ten samples a second, and no wait while the panel is black.
INTERVAL = 0.1

# A pixel counts as lit when one of its channels is above this: console text
# and a cursor are lit, the black around them is not.
LIT = 64
_LIT_TABLE = bytes(1 if value > LIT else 0 for value in range(256))

# One screendump: the picture was taken at some moment from `taken` to
# `answered` (host monotonic clock). `boot` is the process id of the QEMU
# that answered: each power on, a reboot included, is a new QEMU.
Sample = collections.namedtuple("Sample", "taken answered kind mode boot")


def lit_fraction(picture):
    _, _, rows = picture
    lit = sum(row.translate(_LIT_TABLE).count(1) for row in rows)
    return lit / max(1, sum(len(row) for row in rows))


def classify(picture, pictures):
    """splash, black, white, drawing (the splash, part of it still
    black), text or other."""
    if pictures.shows_splash(picture):
        return "splash"
    lit = lit_fraction(picture)
    if lit == 0:
        return "black"
    _, _, rows = picture
    if all(row.count(b"\xff") > 0.9 * len(row) for row in rows[:: max(1, len(rows) // 16)]):
        return "white"
    # Console text, or a lone cursor, is a few lit pixels on black; every
    # picture of the loader lights far more than a tenth of the screen. So
    # does the splash, though, while only part of it has reached the panel.
    if lit < 0.1:
        return "drawing" if pictures.shows_splash_being_drawn(picture) else "text"
    return "other"


class PanelRecorder(threading.Thread):
    def __init__(self, socket_path, pictures, workdir, screens):
        super().__init__(daemon=True)
        # The first samples of text and white of each boot are kept for
        # people to look at, and those after the boot's first splash apart:
        # the firmware's screens come first, and a failure is about the rest.
        self.screens = screens
        self.kept = collections.Counter()
        self.boots = []
        self.splashed = set()
        self.socket_path = socket_path
        self.pictures = pictures
        self.dump = os.path.join(workdir, "panel.ppm")
        self.samples = []
        # Every sample whose mode or boot differs from the one before, kept
        # across takes: whether the panel kept its mode is asked after the
        # samples themselves were taken for another report.
        self.changes = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.recording = threading.Event()
        self.recording.set()
        # The panel's first screens, one per change of what it shows, as
        # small pictures for people (the README's strip): (boot, seconds
        # after the boot's first sample, what it shows, picture).
        self.strip = []
        self.strip_boots = set()

    def take(self):
        # A recorder that ended on its own has recorded nothing since: no
        # check may take its silence for a panel that showed nothing wrong.
        if not self.is_alive() and not self.stopping.is_set():
            raise RuntimeError("the panel's recorder ended (its traceback is above in the log)")
        with self.lock:
            samples, self.samples = self.samples, []
        return samples

    def mode_changes(self, boot):
        """The samples of that boot at which the panel's mode changed, the
        first of the boot included."""
        with self.lock:
            return [s for s in self.changes if s.boot == boot]

    def pause(self):
        self.recording.clear()

    def resume(self):
        self.take()
        self.recording.set()

    def stop(self):
        self.stopping.set()
        self.join(10)

    def run(self):
        while not self.stopping.is_set():
            client = self._connect()
            if client is None:
                continue
            try:
                self._sample(client, client.peer_pid())
            except (OSError, ValueError, QmpError):
                # The machine was powered off or cut; a new one comes up on
                # the same socket path, and the loop connects to it.
                pass
            finally:
                client.close()

    # A boot under an accelerator that does not boot the device comes first
    # at times: the strip is the first boot that reached the chooser.
    STRIP_BOOTS = 3
    STRIP_LENGTH = 10

    def _keep_for_the_strip(self, sample, picture):
        """The first boots' screens up to the chooser, one per change."""
        if sample.boot not in self.strip_boots:
            if len(self.strip_boots) >= self.STRIP_BOOTS:
                return
            self.strip_boots.add(sample.boot)
            self.strip_origin = sample.taken
        if any(entry[0] != sample.boot and entry[2] == "chooser" for entry in self.strip):
            return
        shows = sample.kind
        if shows == "other":
            shows = ("prompt" if self.pictures.shows_prompt(picture)
                     else "chooser" if self.pictures.shows_chooser(picture) else "other")
        kept = [entry for entry in self.strip if entry[0] == sample.boot]
        if len(kept) >= self.STRIP_LENGTH or (kept and (kept[-1][2], kept[-1][4]) == (shows, sample.mode)):
            return
        if kept and kept[-1][2] == "chooser":
            return
        self.strip.append((sample.boot, sample.taken - self.strip_origin, shows, scale(picture, 200, 120), sample.mode))

    def write_strip(self, folder):
        """The strip's pictures as folder/strip-N.png; [(file, seconds, shows, mode)]."""
        boots = [boot for boot in dict.fromkeys(entry[0] for entry in self.strip)
                 if any(entry[0] == boot and entry[2] == "chooser" for entry in self.strip)]
        chosen = [entry for entry in self.strip if boots and entry[0] == boots[0]]
        written = []
        for number, (_, seconds, shows, picture, mode) in enumerate(chosen, 1):
            name = "strip-%d.png" % number
            write_png(os.path.join(folder, name), picture)
            written.append((name, seconds, shows, mode))
        return written

    def _connect(self):
        while not self.stopping.is_set():
            try:
                return QmpClient(self.socket_path, timeout=5)
            except (OSError, ValueError, QmpError):
                time.sleep(0.05)
        return None

    def _sample(self, client, boot):
        while not self.stopping.is_set():
            if not self.recording.wait(0.2):
                continue
            taken = time.monotonic()
            client.command("screendump", filename=self.dump)
            answered = time.monotonic()
            with open(self.dump, "rb") as f:
                picture = read_ppm(f.read())
            sample = Sample(taken, answered, classify(picture, self.pictures), picture[:2], boot)
            self._keep_for_the_strip(sample, picture)
            if boot not in self.boots:
                self.boots.append(boot)
            if sample.kind == "splash":
                self.splashed.add(boot)
            kept = (boot, boot in self.splashed)
            if sample.kind in ("text", "white") and self.kept[kept] < 5:
                self.kept[kept] += 1
                write_png(os.path.join(self.screens, "panel-%s-boot%d%s-%d.png" % (
                    sample.kind, self.boots.index(boot) + 1, "-after-splash" if kept[1] else "", self.kept[kept])),
                    picture)
            with self.lock:
                self.samples.append(sample)
                last = self.changes[-1] if self.changes else None
                if last is None or (last.mode, last.boot) != (sample.mode, sample.boot):
                    self.changes.append(sample)
            # While black, the next sample at once: it bounds the black run.
            if sample.kind != "black":
                time.sleep(max(0.0, INTERVAL - (time.monotonic() - taken)))


def modes_other_than_the_panel(samples, panel, from_power_on):
    """The modes other than the panel's that the samples show: from the
    first sample at the panel's mode on in a recording from power on (the
    display has QEMU's own mode until the kernel's first mode set), in all
    of them otherwise."""
    if from_power_on:
        first = next((i for i, s in enumerate(samples) if s.mode == panel), len(samples))
        samples = samples[first:]
    return sorted({s.mode for s in samples if s.mode != panel})


class BlackStretch:
    """The time between two samples that are not black, with the black
    samples between them, if any, after the first splash. The panel may
    have been black for all of it: from the moment the earlier picture was
    taken to the moment the later one was, as far as `at_most` tells; it was
    seen black at least from the first black sample to the last."""

    def __init__(self, before, blacks, after):
        self.before, self.blacks, self.after = before, blacks, after
        self.at_least = max(0.0, blacks[-1].taken - blacks[0].answered) if blacks else 0.0
        self.at_most = after.answered - before.taken if after is not None else float("inf")

    def same_picture_around(self):
        """Whether the samples on both sides show the same picture, as far as
        they tell: the same kind at the same mode."""
        return self.after is not None and (self.before.kind, self.before.mode) == (self.after.kind, self.after.mode)

    def describe(self, origin):
        if self.after is None:
            return "black from %.2f s to the end of the recording" % (self.blacks[0].taken - origin)
        if not self.blacks:
            return "no sample for %.2f s from %.2f s (%s before, %s after): black could have gone unseen for that long" % (
                self.at_most, self.before.taken - origin, self.before.kind, self.after.kind)
        return "%d black samples from %.2f s: black for %.2f to %.2f s (the samples around them at %.2f and %.2f s)" % (
            len(self.blacks), self.blacks[0].taken - origin, self.at_least, self.at_most,
            self.before.taken - origin, self.after.answered - origin)


class PanelReport:
    """What a stretch of samples of one boot shows, against the goal of one
    picture.

    From power on (from_power_on): the recording must hold the panel's
    first mode set, which the firmware makes; before it the display shows
    QEMU's own text, which does not count. The firmware's own screen (its
    logo and its boot lines) is the firmware's: from that mode set, the
    black of the mode set and then the firmware's picture, up to the next
    black or splash sample, when the kernel's display driver has taken the
    panel; it does not count either. Otherwise every sample must be at
    the panel's mode."""

    def __init__(self, samples, panel, boot=None, from_power_on=True):
        # The recorder goes on across a reboot, so a recording begun before
        # it holds the end of the boot before: only this boot's samples
        # tell of this boot.
        self.samples = [s for s in samples if boot is None or s.boot == boot]
        self.panel = tuple(panel)
        self.from_power_on = from_power_on
        samples = self.samples
        first_panel = next((i for i, s in enumerate(samples) if s.mode == self.panel), len(samples))
        if not from_power_on:
            first_panel = 0 if samples else first_panel
        self.first_panel_time = samples[first_panel].taken if first_panel < len(samples) else None
        self.mode_set_seen = first_panel > 0 or not from_power_on
        self.firmware_screen = []
        if from_power_on:
            # The firmware clears the panel at its mode set, then draws.
            drawn = next((i for i in range(first_panel, len(samples)) if samples[i].kind != "black"), len(samples))
            end = next((i for i in range(drawn, len(samples)) if samples[i].kind in ("black", "splash")), len(samples))
            self.firmware_screen = samples[first_panel:end]
            first_panel = end
        self.after_mode_set = samples[first_panel:]
        first_splash = next((i for i, s in enumerate(samples) if s.kind == "splash"), None)
        self.first_splash_time = samples[first_splash].taken if first_splash is not None else None
        self.after_splash = samples[first_splash:] if first_splash is not None else []

    def count(self, kind, samples=None):
        return sum(1 for s in (self.after_mode_set if samples is None else samples) if s.kind == kind)

    def other_modes(self):
        return modes_other_than_the_panel(self.samples, self.panel, self.from_power_on)

    def black_stretches(self):
        """Every BlackStretch after the first splash, in order."""
        stretches = []
        before, blacks = None, []
        # Until the splash is drawn whole, the panel shows no picture yet.
        for sample in self.after_splash:
            if sample.kind in ("black", "drawing"):
                blacks.append(sample)
                continue
            if before is not None:
                stretches.append(BlackStretch(before, blacks, sample))
            before, blacks = sample, []
        if blacks:
            stretches.append(BlackStretch(before, blacks, None))
        return stretches

    def longest_black(self):
        """The stretch in which the panel may have been black longest, or
        None when there is none after the first splash."""
        return max(self.black_stretches(), key=lambda stretch: stretch.at_most, default=None)

    def problems(self, longest_black, origin=0.0, handover_black=None, unseen=None, x_server_start=None,
                 x_server_within=0.0):
        """What the panel showed that it should not have, or may have shown
        for all the recording can tell: empty when it kept to one picture.

        Every black stretch may last `longest_black`, with two exceptions.

        The X server's start clears the panel until the backdrop is painted:
        that black may last `handover_black`. `x_server_start` is when the
        server started on the samples' clock, and it may have been up to
        `x_server_within` earlier (the tie of the guest's clock to the
        host's). The allowance goes to one stretch at most: the first with
        black samples that did not end before the server could have started,
        and only if every sample taken from the server's start up to that
        stretch's black showed the splash, as the panel does until the
        server clears it. A black after another picture, or after the
        server's own black was over, is not the server's doing. With no
        `x_server_start`, no stretch gets it.

        A stretch with no black sample in it, the same picture (kind and
        mode) on both sides, may last `unseen`: the emulated machine held
        the sampler up, and black could only have hidden between two
        showings of that picture. Between different pictures something
        else could have been shown, so such a gap keeps `longest_black`.
        Both allowances default to `longest_black`."""
        problems = []
        if not self.samples:
            return ["no samples of this boot"]
        if self.first_panel_time is None or self.first_splash_time is None:
            problems.append("the splash never showed at the panel's mode")
        if self.from_power_on and not self.mode_set_seen:
            problems.append("the recording of this boot began at the panel's mode: its first mode set was not seen")
        if self.count("text"):
            problems.append("%d samples of console text or a cursor" % self.count("text"))
        if self.count("white", self.samples):
            problems.append("%d white samples" % self.count("white", self.samples))
        if self.other_modes():
            problems.append("other modes than the panel's %dx%d: %s" % (self.panel + (self.other_modes(),)))
        # A stretch counts by all it may have lasted: a check that took the
        # samples' word for more would pass a panel it could not see.
        stretches = self.black_stretches()
        handover = self.x_server_black(stretches, x_server_start, x_server_within)
        for stretch in stretches:
            allowed, why = longest_black, ""
            if stretch is handover and handover_black is not None:
                allowed, why = handover_black, " at the X server's start (%.2f s)" % (x_server_start - origin)
            elif not stretch.blacks and stretch.same_picture_around() and unseen is not None:
                allowed, why = unseen, " between two samples of the same picture"
            if stretch.at_most > allowed:
                problems.append("%s; at most %.2f s is allowed%s" % (stretch.describe(origin), allowed, why))
        return problems

    def x_server_black(self, stretches, start, within=0.0):
        """Of these stretches, the black of the X server's start (see
        problems), or None."""
        if start is None:
            return None
        for stretch in stretches:
            if not stretch.blacks:
                continue
            if stretch.after is not None and stretch.after.answered < start - within:
                continue  # over before the server could have started
            # The server draws nothing of its own before it clears the
            # panel, so the splash stays up to its black; another picture
            # in between, or a black before the first splash, means the
            # server's black came earlier and this one followed something else.
            between = [s for s in self.samples if start <= s.taken <= stretch.before.taken]
            return stretch if all(s.kind == "splash" for s in between) else None
        return None

    def intervals(self):
        times = [s.taken for s in self.samples]
        gaps = [b - a for a, b in zip(times, times[1:])]
        return (sum(gaps) / len(gaps), max(gaps)) if gaps else (0.0, 0.0)

    def runs(self):
        """The samples as runs: [(kind, mode, from, to)]."""
        runs = []
        for sample in self.samples:
            if runs and runs[-1][0] == sample.kind and runs[-1][1] == sample.mode:
                runs[-1][3] = sample.taken
            else:
                runs.append([sample.kind, sample.mode, sample.taken, sample.taken])
        return runs

    def describe(self, origin):
        mean, worst = self.intervals()
        lines = ["%d samples, every %.2f s (at most %.2f s)" % (len(self.samples), mean, worst)]
        for kind, mode, start, end in self.runs():
            lines.append("  %6.1f-%6.1f s  %-6s %dx%d" % (start - origin, end - origin, kind, mode[0], mode[1]))
        longest = self.longest_black()
        if longest is not None:
            lines.append("longest possible black after the first splash: " + longest.describe(origin))
        return "\n".join(lines)
