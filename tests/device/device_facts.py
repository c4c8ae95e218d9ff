"""What the device image holds and what the loader shows, as the tests see it."""
import os

from pictures import arrival_means, cell_means, crop, difference_from_means, over, partly_drawn, read_png, read_png_with_alpha, scale, turn_onto_panel, unturn

UNIT = "kt7-loader.service"
DISPLAY_UNIT = "kt7-loader-display.service"
# On the tests' ESP only: the initramfs made with the panel turned right
# (build_image.sh, turned_initramfs.sh).
TURNED_INITRD = "/kt7/initrd-right.img"
HOME = "/var/lib/kt7-loader"
ROOT = HOME + "/device"
# On the harness's own disk (Machine.records), not the device's.
STARTED_LOG = "/var/lib/kt7-test/started.log"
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
BUTTON_SIZE = (378, 60)


def button_centre(name, screen_width):
    """The chooser's buttons keep their rows and are centred across the
    screen, whatever its width."""
    _, y = BUTTON_CENTRES[name]
    return screen_width // 2, y

RESOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")

# Largest channel difference between grid cells that still counts as the
# same picture: linear filtering and the panel's scaling move a cell's mean
# by a few levels, a different screen by far more.
SAME = 12


def q(path):
    """A device path quoted for the test shell."""
    return "'" + path.replace("'", "'\\''") + "'"


class Pictures:
    """The loader's own pictures, read once, and their cell means, which
    every comparison with a screen needs."""

    def __init__(self):
        self.splash = read_png(os.path.join(RESOURCES, "splash.png"))
        background = read_png(os.path.join(RESOURCES, "chooser_background.png"))
        # The chooser's heading lies in picture rows 0–55; the buttons start
        # further down, so the top band identifies the chooser alone.
        self.chooser_band = crop(background, 0, 0, background[0], 56)
        # The prompt is the splash with the overlay's hint drawn over it, both
        # stretched to the panel: composed here at the overlay's size.
        overlay, alpha = read_png_with_alpha(os.path.join(RESOURCES, "prompt_overlay.png"))
        self.prompt = over(scale(self.splash, overlay[0], overlay[1]), overlay, alpha)
        self.splash_means = cell_means(self.splash)
        self.splash_arrival = arrival_means(self.splash)
        self.prompt_means = cell_means(self.prompt)
        self.chooser_band_means = cell_means(self.chooser_band, 16, 2)
        # Each highlighted button as the chooser draws it: its picture (with
        # rounded, transparent corners) over the background at its place.
        width, height = BUTTON_SIZE
        self.highlighted_means = {}
        for name, (x, y) in BUTTON_CENTRES.items():
            button, button_alpha = read_png_with_alpha(os.path.join(RESOURCES, name.lower() + "_highlighted.png"))
            under = crop(background, x - width // 2, y - height // 2, width, height)
            self.highlighted_means[name] = cell_means(over(under, button, button_alpha), 16, 2)

    def shows_splash(self, screen):
        return difference_from_means(screen, self.splash_means) <= SAME

    def shows_splash_being_drawn(self, screen):
        return partly_drawn(screen, self.splash_arrival, SAME)

    def shows_prompt(self, screen):
        """The splash under the prompt's hint, and nothing else: an error box
        over the splash is no prompt."""
        return difference_from_means(screen, self.prompt_means) <= SAME

    def shows_chooser(self, screen):
        width, height, _ = screen
        band = crop(screen, 0, 0, width, round(56 * height / 482))
        return difference_from_means(band, self.chooser_band_means, 16, 2) <= SAME

    def highlighted(self, screen):
        """The chooser's buttons that the screen shows highlighted, by the
        picture at each button's place."""
        width, height = BUTTON_SIZE
        return [name for name, (x, y) in BUTTON_CENTRES.items()
                if difference_from_means(crop(screen, x - width // 2, y - height // 2, width, height),
                                         self.highlighted_means[name], 16, 2) <= SAME]


class PanelPictures:
    """The loader's pictures as a panel mounted turned shows them, for the
    panel's recorder, which looks at the panel as it is: the splash turned
    onto the panel, compared many times a second; the rest through the
    picture turned back."""

    def __init__(self, pictures, turn):
        self.pictures = pictures
        self.turn = turn
        turned = turn_onto_panel(pictures.splash, turn)
        self.splash_means = cell_means(turned)
        self.splash_arrival = arrival_means(turned)

    def shows_splash(self, picture):
        return difference_from_means(picture, self.splash_means) <= SAME

    def shows_splash_being_drawn(self, picture):
        return partly_drawn(picture, self.splash_arrival, SAME)

    def shows_prompt(self, picture):
        return self.pictures.shows_prompt(unturn(picture, self.turn))

    def shows_chooser(self, picture):
        return self.pictures.shows_chooser(unturn(picture, self.turn))
