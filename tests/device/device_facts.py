"""What the device image holds and what the loader shows, as the tests see it."""
import os

from pictures import crop, difference, is_uniform, read_png

UNIT = "kt7-loader.service"
DISPLAY_UNIT = "kt7-loader-display.service"
HOME = "/var/lib/kt7-loader"
ROOT = HOME + "/device"
STARTED_LOG = HOME + "/started.log"
OPTIONS_FILE = "/etc/default/kt7-loader"
UPGRADE_PACKAGE_GLOB = "/root/kt7-loader_*.deb"

VALMORE = "Mounted Volume\\Release\\QM.exe"
MIRTA = "Mounted Volume\\Mirta\\PLV.exe"
APP_FOLDERS = {"VALMORE": "Mounted Volume/Release", "MIRTA": "Mounted Volume/Mirta"}
SUPPORT_SOURCE = "Mounted Volume/ZuzEriz/KT7"
SUPPORT_FILES = ("GeoShiftLib.dll", "GeoShift.exe")
SHORTCUTS = {"VALMORE.lnk": '31#"%s"' % VALMORE, "MIRTA.lnk": '30#"%s"' % MIRTA}

# The chooser's buttons on an 800 × 480 panel: 378 × 60 pictures centred,
# the first at y = 130, 20 pixels apart, in the catalogue's order.
BUTTON_CENTRES = {"VALMORE": (400, 160), "MIRTA": (400, 240)}

RESOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")

# Largest channel difference between grid cells that still counts as the
# same picture: linear filtering and the panel's scaling move a cell's mean
# by a few levels, a different screen by far more.
SAME = 12


def q(path):
    """A device path quoted for the test shell."""
    return "'" + path.replace("'", "'\\''") + "'"


class Pictures:
    """The loader's own pictures, read once."""

    def __init__(self):
        self.splash = read_png(os.path.join(RESOURCES, "splash.png"))
        background = read_png(os.path.join(RESOURCES, "chooser_background.png"))
        # The chooser's heading lies in picture rows 0–55; the buttons start
        # further down, so the top band identifies the chooser alone.
        self.chooser_band = crop(background, 0, 0, background[0], 56)

    def shows_splash(self, screen):
        return difference(screen, self.splash) <= SAME

    def shows_prompt(self, screen):
        """After the splash, the prompt is the first screen that is neither
        the splash nor the chooser: the splash under the prompt's overlay."""
        return not is_uniform(screen) and not self.shows_splash(screen) and not self.shows_chooser(screen)

    def shows_chooser(self, screen):
        width, height, _ = screen
        band = crop(screen, 0, 0, width, round(56 * height / 482))
        return difference(band, self.chooser_band, 16, 2) <= SAME
