"""What the panel shows over time: the emulated display sampled through a
QMP connection of its own, several times a second, each sample classed as
the splash picture, black, white, text (the console or a cursor) or other
(the loader's and the applications' own frames), with its mode.

    recorder = PanelRecorder(machine.panel_socket, pictures, machine.workdir, machine.screens)
    recorder.start()          # before the power on: it waits for the socket
    ...
    samples = recorder.take()  # what was sampled since the last take
    recorder.pause()           # sampling costs the emulated machine processor
    recorder.resume()          # time, so it runs only while it is looked at
    report = PanelReport(samples, machine.panel)
"""
import json
import os
import socket
import threading
import time

from pictures import read_ppm, write_png

INTERVAL = 0.15

# A pixel counts as lit when one of its channels is above this: console text
# and a cursor are lit, the black around them is not.
LIT = 64
_LIT_TABLE = bytes(1 if value > LIT else 0 for value in range(256))


def lit_fraction(picture):
    _, _, rows = picture
    lit = sum(row.translate(_LIT_TABLE).count(1) for row in rows)
    return lit / max(1, sum(len(row) for row in rows))


def classify(picture, pictures):
    """splash, black, white, text or other."""
    if pictures.shows_splash(picture):
        return "splash"
    lit = lit_fraction(picture)
    if lit == 0:
        return "black"
    _, _, rows = picture
    if all(row.count(b"\xff") > 0.9 * len(row) for row in rows[:: max(1, len(rows) // 16)]):
        return "white"
    # Console text, or a lone cursor, is a few lit pixels on black; every
    # picture of the loader lights far more than a tenth of the screen.
    if lit < 0.1:
        return "text"
    return "other"


class PanelRecorder(threading.Thread):
    def __init__(self, socket_path, pictures, workdir, screens):
        super().__init__(daemon=True)
        # The first samples of text and white are kept for people to look at.
        self.screens = screens
        self.kept = 0
        self.socket_path = socket_path
        self.pictures = pictures
        self.dump = os.path.join(workdir, "panel.ppm")
        self.samples = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.recording = threading.Event()
        self.recording.set()

    def take(self):
        with self.lock:
            samples, self.samples = self.samples, []
        return samples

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
            connected = self._connect()
            if connected is None:
                continue
            connection, stream = connected
            try:
                self._sample(stream)
            except (OSError, ValueError):
                # The machine was powered off or cut; a new one comes up on
                # the same socket path, and the loop connects to it.
                pass
            finally:
                connection.close()

    def _connect(self):
        while not self.stopping.is_set():
            try:
                connection = socket.socket(socket.AF_UNIX)
                connection.settimeout(5)
                connection.connect(self.socket_path)
                stream = connection.makefile("rw")
                stream.readline()
                self._command(stream, "qmp_capabilities")
                return connection, stream
            except (OSError, ValueError):
                connection.close()
                time.sleep(0.05)
        return None

    @staticmethod
    def _command(stream, name, **arguments):
        request = {"execute": name}
        if arguments:
            request["arguments"] = arguments
        stream.write(json.dumps(request) + "\n")
        stream.flush()
        while True:
            line = stream.readline()
            if not line:
                raise OSError("QMP closed")
            answer = json.loads(line)
            if "error" in answer:
                raise ValueError(answer["error"])
            if "return" in answer:
                return answer["return"]

    def _sample(self, stream):
        while not self.stopping.is_set():
            if not self.recording.wait(0.2):
                continue
            begun = time.monotonic()
            self._command(stream, "screendump", filename=self.dump)
            with open(self.dump, "rb") as f:
                picture = read_ppm(f.read())
            sample = (begun, classify(picture, self.pictures), picture[:2])
            if sample[1] in ("text", "white") and self.kept < 5:
                self.kept += 1
                write_png(os.path.join(self.screens, "panel-%s-%d.png" % (sample[1], self.kept)), picture)
            with self.lock:
                self.samples.append(sample)
            time.sleep(max(0.0, INTERVAL - (time.monotonic() - begun)))


class PanelReport:
    """What a stretch of samples shows, against the goal of one picture."""

    def __init__(self, samples, panel):
        self.samples = samples
        self.panel = tuple(panel)
        first_panel = next((i for i, s in enumerate(samples) if s[2] == self.panel), len(samples))
        # Before the kernel's first mode set at the panel's size the firmware's
        # text mode may show; from there on only pictures count.
        self.after_mode_set = samples[first_panel:]
        self.first_panel_time = samples[first_panel][0] if first_panel < len(samples) else None
        first_splash = next((i for i, s in enumerate(samples) if s[1] == "splash"), None)
        self.first_splash_time = samples[first_splash][0] if first_splash is not None else None
        self.after_splash = samples[first_splash:] if first_splash is not None else []

    def count(self, kind, samples=None):
        return sum(1 for s in (self.after_mode_set if samples is None else samples) if s[1] == kind)

    def other_modes(self):
        return sorted({s[2] for s in self.after_mode_set if s[2] != self.panel})

    def longest_black_run(self):
        """Seconds from the first black sample of a run to the next sample
        that is not black, longest run after the first splash picture."""
        longest, start = 0.0, None
        for when, kind, _ in self.after_splash:
            if kind == "black":
                start = when if start is None else start
            elif start is not None:
                longest, start = max(longest, when - start), None
        if start is not None and self.after_splash:
            longest = max(longest, self.after_splash[-1][0] - start)
        return longest

    def intervals(self):
        times = [s[0] for s in self.samples]
        gaps = [b - a for a, b in zip(times, times[1:])]
        return (sum(gaps) / len(gaps), max(gaps)) if gaps else (0.0, 0.0)

    def runs(self):
        """The samples as runs: [(kind, mode, from, to)]."""
        runs = []
        for when, kind, mode in self.samples:
            if runs and runs[-1][0] == kind and runs[-1][1] == mode:
                runs[-1][3] = when
            else:
                runs.append([kind, mode, when, when])
        return runs

    def describe(self, origin):
        mean, worst = self.intervals()
        lines = ["%d samples, every %.2f s (at most %.2f s)" % (len(self.samples), mean, worst)]
        for kind, mode, start, end in self.runs():
            lines.append("  %6.1f-%6.1f s  %-6s %dx%d" % (start - origin, end - origin, kind, mode[0], mode[1]))
        return "\n".join(lines)
