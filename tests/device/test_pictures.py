"""The loader's screens as the device checks recognise them, on screens the
loader drew (the README's screenshots, taken on Xvfb and on the device; the
device's prompt, halved, and QEMU's display before the kernel's mode set in
fixtures/) and on an error box as the loader's message box draws one.

The prompt is recognised by its own picture, the splash under the prompt's
hint: an error box over the splash is neither the splash nor the chooser,
and a check that took any other screen for the prompt would walk past it.

    python3 -m unittest discover -s tests/device -p 'test_*.py'
"""
import functools
import os
import unittest

from device_facts import PanelPictures, Pictures
from panel import classify
from pictures import TURNS, panel_point, read_png, scale, screen_size, turn_onto_panel, unturn

HERE = os.path.dirname(os.path.abspath(__file__))
SCREENSHOTS = os.path.join(HERE, "..", "..", "docs", "screenshots")
FIXTURES = os.path.join(HERE, "fixtures")
PANEL = (800, 480)
BLACK = (800, 480, [bytes(3 * 800)] * 480)


def screenshot(name):
    return read_png(os.path.join(SCREENSHOTS, name + ".png"))


def fixture(name):
    return read_png(os.path.join(FIXTURES, name + ".png"))


@functools.lru_cache(maxsize=None)
def loader_pictures():
    """Read once: decoding the loader's pictures takes seconds."""
    return Pictures()


def with_error_box(screen, box_width=264, box_height=104):
    """The screen under a message box as the loader's draws it: a white box
    with a black border, centred, lines of black text and an OK button."""
    width, height, rows = screen
    rows = [bytearray(row) for row in rows]
    left, top = (width - box_width) // 2, (height - box_height) // 2

    def fill(x0, y0, x1, y1, colour):
        for y in range(y0, y1):
            rows[y][3 * x0 : 3 * x1] = bytes(colour) * (x1 - x0)

    fill(left - 1, top - 1, left + box_width + 1, top + box_height + 1, (0, 0, 0))
    fill(left, top, left + box_width, top + box_height, (255, 255, 255))
    for line in range(3):
        y = top + 16 + 14 * line
        for x in range(left + 16, left + box_width - 40, 7):
            fill(x, y, x + 4, y + 9, (0, 0, 0))
    button_left, button_top = left + (box_width - 80) // 2, top + box_height - 16 - 28
    fill(button_left, button_top, button_left + 80, button_top + 28, (0, 0, 0))
    fill(button_left + 1, button_top + 1, button_left + 79, button_top + 27, (255, 255, 255))
    return width, height, [bytes(row) for row in rows]


class Recognition(unittest.TestCase):
    def test_each_screen_is_what_it_shows(self):
        pictures = loader_pictures()
        splash = scale(pictures.splash, *PANEL)
        prompt = screenshot("2-prompt")
        cases = [
            ("the splash (Xvfb)", screenshot("1-splash"), "splash"),
            ("the splash (device)", screenshot("device-splash"), "splash"),
            ("the prompt (Xvfb)", prompt, "prompt"),
            ("the prompt (device, halved)", fixture("device-prompt"), "prompt"),
            ("the chooser (Xvfb)", screenshot("3-chooser-valmore"), "chooser"),
            ("the chooser (device)", screenshot("device-chooser"), "chooser"),
            ("an error box over the splash", with_error_box(splash), None),
            ("an error box over the prompt", with_error_box(prompt), None),
            ("a small error box over the splash", with_error_box(splash, 232, 90), None),
            ("black", BLACK, None),
            ("QEMU's display before the mode set", fixture("qemu-before-the-mode-set"), None),
            ("the started application", screenshot("6-started-application"), None),
        ]
        for name, screen, shows in cases:
            with self.subTest(name):
                seen = {
                    "splash": pictures.shows_splash(screen),
                    "prompt": pictures.shows_prompt(screen),
                    "chooser": pictures.shows_chooser(screen),
                }
                self.assertEqual(seen, {kind: kind == shows for kind in seen})


class Highlight(unittest.TestCase):
    """Which of the chooser's buttons the screen shows highlighted: what a
    key in the chooser is seen to have done."""

    def test_the_highlighted_button_and_no_other(self):
        pictures = loader_pictures()
        cases = [
            ("the chooser, nothing stored (Xvfb)", screenshot("3-chooser-valmore"), ["VALMORE"]),
            ("the chooser after Down (Xvfb)", screenshot("4-chooser-mirta"), ["MIRTA"]),
            ("the chooser after Down (device)", screenshot("device-chooser"), ["MIRTA"]),
            ("the splash", screenshot("device-splash"), []),
            ("black", BLACK, []),
        ]
        for name, screen, highlighted in cases:
            with self.subTest(name):
                self.assertEqual(pictures.highlighted(screen), highlighted)


def with_black_corner(screen):
    """The screen as the panel shows it while the X server still copies it
    in: a triangle at the top right still black."""
    width, height, rows = screen
    rows = [bytearray(row) for row in rows]
    for y in range(height // 2):
        left = width // 2 + y
        rows[y][3 * left :] = bytes(3 * (width - left))
    return width, height, [bytes(row) for row in rows]


def left_strip(screen, width):
    """Of the screen, only the strip that far from its left edge; black
    elsewhere."""
    full, height, rows = screen
    return full, height, [row[: 3 * width] + bytes(3 * (full - width)) for row in rows]


def with_console_text(screen):
    """Lines of white glyphs in the top right corner, as the console's."""
    width, height, rows = screen
    rows = [bytearray(row) for row in rows]
    for line in range(3):
        for y in range(8 + 16 * line, 17 + 16 * line):
            for x in range(width - 220, width - 20, 8):
                rows[y][3 * x : 3 * (x + 5)] = b"\xff" * 15
    return width, height, [bytes(row) for row in rows]


class PanelKinds(unittest.TestCase):
    """The panel recorder's classes of the device's own screens."""

    def test_each_screen_is_of_its_kind(self):
        pictures = loader_pictures()
        cases = [
            ("the splash", screenshot("device-splash"), "splash"),
            ("the splash, a corner still black", with_black_corner(screenshot("device-splash")), "drawing"),
            # Not the splash on its way: as lit as the loader's own pictures.
            ("console text in the black corner of the splash",
             with_console_text(with_black_corner(screenshot("device-splash"))), "other"),
            ("console text in a black corner of the panel", with_console_text(BLACK), "text"),
            ("the prompt", fixture("device-prompt"), "other"),
            ("the chooser", screenshot("device-chooser"), "other"),
            ("an error box over the splash", with_error_box(scale(pictures.splash, *PANEL)), "other"),
            ("QEMU's display before the mode set", fixture("qemu-before-the-mode-set"), "text"),
            ("black", BLACK, "black"),
        ]
        for name, screen, kind in cases:
            with self.subTest(name):
                self.assertEqual(classify(screen, pictures), kind)

    def test_a_turned_splash_on_its_way_onto_the_panel(self):
        # As the recorder took it on the 800 x 1280 panel turned right, 0.1 s
        # after the X server's black: the splash copied in but for a corner.
        # The first of them a corner of it only, the second all but one.
        # The third, of a moment before the first: only its first strip of
        # tiles at the panel's left edge, no whole cell of the coarse grid.
        turned = PanelPictures(loader_pictures(), "right")
        arrivals = [(name, fixture(name)) for name in ("turned-splash-beginning-to-arrive", "turned-splash-being-drawn")]
        arrivals.append(("its first strip", left_strip(fixture("turned-splash-beginning-to-arrive"), 24)))
        for name, arriving in arrivals:
            with self.subTest(name):
                self.assertEqual(classify(arriving, turned), "drawing")
                self.assertEqual(classify(with_console_text(arriving), turned), "text")


if __name__ == "__main__":
    unittest.main()


class TurnedPanel(unittest.TestCase):
    """A panel mounted turned shows the X screen turned onto it; the checks
    look at the screen (unturn) and tap where a screen pixel lies on the
    panel (panel_point)."""

    def test_each_turn_puts_every_pixel_where_panel_point_says_and_unturn_takes_it_back(self):
        width, height = 5, 3
        screen = (width, height, [bytes(sum(([x, y, 9] for x in range(width)), [])) for y in range(height)])
        for turn, panel in (("normal", (5, 3)), ("left", (3, 5)), ("right", (3, 5)), ("inverted", (5, 3))):
            with self.subTest(turn=turn):
                shown = turn_onto_panel(screen, turn)
                self.assertEqual(shown[:2], panel)
                self.assertEqual(screen_size(panel, turn), (width, height))
                self.assertEqual(unturn(shown, turn), screen)
                for y in range(height):
                    for x in range(width):
                        px, py = panel_point(x, y, turn, panel)
                        self.assertEqual(shown[2][py][3 * px : 3 * px + 3], bytes([x, y, 9]), (x, y))

    def test_left_puts_the_screens_top_on_the_panels_left_edge(self):
        # The screen's top-left corner, on a 480 x 800 panel turned left
        # (xrandr --rotate left), is the panel's bottom-left corner.
        self.assertEqual(panel_point(0, 0, "left", (480, 800)), (0, 799))
        self.assertEqual(panel_point(0, 0, "right", (480, 800)), (479, 0))

    def test_the_devices_prompt_on_a_panel_turned_left_is_the_prompt_only_turned_back_left(self):
        # The device's own panel (800 x 480) with its X server turned left:
        # a 480 x 800 screen showing the prompt.
        shown = read_png(os.path.join(FIXTURES, "device-prompt-turned-left.png"))
        pictures = loader_pictures()
        self.assertFalse(pictures.shows_prompt(shown))
        for turn in TURNS:
            with self.subTest(turn=turn):
                self.assertEqual(pictures.shows_prompt(unturn(shown, turn)), turn == "left")

    def test_the_panels_recorder_knows_the_splash_and_the_prompt_on_a_turned_panel(self):
        pictures = loader_pictures()
        shown = read_png(os.path.join(FIXTURES, "device-prompt-turned-left.png"))
        for turn in TURNS:
            with self.subTest(turn=turn):
                panel = PanelPictures(pictures, turn)
                self.assertEqual(panel.shows_prompt(shown), turn == "left")
                self.assertTrue(panel.shows_splash(turn_onto_panel(pictures.splash, turn)))
                self.assertEqual(classify(turn_onto_panel(pictures.splash, turn), panel), "splash")
        self.assertFalse(PanelPictures(pictures, "left").shows_splash(turn_onto_panel(pictures.splash, "right")))
