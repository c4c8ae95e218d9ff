#!/usr/bin/python3
"""Draws the loader's pictures and writes them beside this script as PNG.

Tools (Debian):  apt-get install python3-pil fonts-dejavu-core
Run:             /usr/bin/python3 resources/generate_pictures.py

The pictures are committed; run this again only to change their artwork.
Sizes and channel layouts are fixed by the loader:

  107 chooser_background.png   800 x 482   RGB   plain grey, heading and hint in the top band
  108 splash.png              1024 x 1024  RGB   drawn squeezed to the 800 x 480 screen
  114 valmore_highlighted.png  378 x 60    RGBA
  115 mirta_normal.png         378 x 60    RGBA
  116 mirta_highlighted.png    378 x 60    RGBA
  117 valmore_normal.png       378 x 60    RGBA
  118 prompt_overlay.png       796 x 480   RGBA  transparent but for the key hint

Flat colours only, so the files stay small and quick to decode.

The chooser's bands
-------------------
The chooser stretches picture 107 (800 x 482) over the whole screen, while its
buttons keep their own size at fixed screen rows: the first starts at row 130,
each is 60 rows high and the next starts 20 rows below it, so n buttons stand
in screen rows 130 to 130 + n x 80 (the gap below the last one included, so
that text keeps that distance from a button too). Panels from 432 rows (four
buttons just fit: the fourth covers rows 370 to 429) to 1080 rows must work,
with up to four buttons.

Screen row s of a panel H rows high shows the picture at row
c = (s + 0.5) x 482 / H - 0.5 (pixel centres), and GL_LINEAR blends picture
rows floor(c) and floor(c) + 1 (no mipmaps; the same two rows when the
picture is squeezed below 482 rows). So:

  Heading band, rows 0 to 55. The first button row, s = 130, shows the
  lowest picture row on the tallest panel: H = 1080 gives c = 57.74, rows 57
  and 58. Rows 57 and below may stand behind a button; one more row is
  kept free for the rounding of the rasteriser's texture coordinates, so the
  band ends before row 56. On a 432-row panel it covers screen rows 0 to 50.

  Hint band, empty. The last row of a four-button stack is screen row 449,
  beyond the bottom of a 432-row panel: the buttons reach its last row (431,
  c = 480.95, rows 480 and 481), so no picture row is ever clear of them.
  Three buttons would leave rows 414 to 481, two rows 325 to 481; four leave
  nothing, so the hint goes into the heading band, under the heading.

Rows 56 to 481 hold nothing but the background colour. chooser_bands() works
the bands out from this geometry and chooser_background() refuses artwork
that leaves its band; resampling from the drawing size spills up to three rows
around each letter, which that check sees because it checks the final pixels.
The loader's tests check the same rows of the committed picture.
"""

import math
import os

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_DIR = "/usr/share/fonts/truetype/dejavu"
BOLD = os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf")
REGULAR = os.path.join(FONT_DIR, "DejaVuSans.ttf")

# Everything is drawn at this multiple of its final size and scaled down,
# which gives smooth edges to text and rounded shapes.
SUPER = 4

SLATE = (28, 40, 54)
SLATE_LIGHT = (40, 56, 74)
ACCENT = (240, 180, 40)
WHITE = (255, 255, 255)
SOFT_WHITE = (214, 222, 230)
CHOOSER_GREY = (118, 122, 128)
BUTTON_GREY = (60, 65, 72)
YELLOW = (255, 210, 0)
HINT_FILL = (20, 28, 38, 235)


def font(path, size):
    return ImageFont.truetype(path, size * SUPER)


def canvas(width, height, mode, colour):
    return Image.new(mode, (width * SUPER, height * SUPER), colour)


def scaled(box):
    return [v * SUPER for v in box]


def text_centred(draw, centre_x, top, text, face, fill):
    left, _, right, _ = draw.textbbox((0, 0), text, font=face)
    draw.text((centre_x * SUPER - (right - left) / 2, top * SUPER), text, font=face, fill=fill)


def finish(image, width, height):
    return image.resize((width, height), Image.LANCZOS)


def save(image, name):
    path = os.path.join(HERE, name)
    image.save(path, optimize=True)
    print(f"{name}: {image.size[0]}x{image.size[1]} {image.mode}, {os.path.getsize(path)} bytes")


def clear_transparent(image):
    """Stores every fully transparent pixel as transparent black: resampling
    leaves stray colour values there that only cost bytes."""
    pixels = image.load()
    width, height = image.size
    for y in range(height):
        for x in range(width):
            r, g, b, a = pixels[x, y]
            if a == 0:
                pixels[x, y] = (0, 0, 0, 0)
    return image


def splash():
    # Laid out for the 800 x 480 screen, then stretched to the square texture;
    # the loader squeezes it back when it draws.
    width, height = 800, 480
    image = canvas(width, height, "RGB", SLATE)
    draw = ImageDraw.Draw(image)
    draw.rectangle(scaled([0, 400, width, height]), fill=SLATE_LIGHT)
    draw.rectangle(scaled([0, 398, width, 400]), fill=ACCENT)
    draw.text((72 * SUPER, 118 * SUPER), "KT7", font=font(BOLD, 120), fill=WHITE)
    draw.rectangle(scaled([78, 262, 318, 267]), fill=ACCENT)
    draw.text((76 * SUPER, 286 * SUPER), "Field Terminal", font=font(REGULAR, 30), fill=SOFT_WHITE)
    draw.text((76 * SUPER, 428 * SUPER), "Starting\u2026", font=font(REGULAR, 20), fill=SOFT_WHITE)
    return finish(image, 1024, 1024)


def prompt_overlay():
    width, height = 796, 480
    image = canvas(width, height, "RGBA", (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    box = [436, 186, 724, 294]
    draw.rounded_rectangle(scaled(box), radius=12 * SUPER, fill=HINT_FILL, outline=ACCENT, width=3 * SUPER)
    centre = (box[0] + box[2]) // 2
    text_centred(draw, centre, 202, "Press PAGE UP", font(BOLD, 22), WHITE)
    text_centred(draw, centre, 230, "or PAGE DOWN", font(BOLD, 22), WHITE)
    text_centred(draw, centre, 262, "for the application menu", font(REGULAR, 16), SOFT_WHITE)
    # The arrow points at the device keys beside the right screen edge.
    middle = (box[1] + box[3]) / 2
    draw.rectangle(scaled([724, middle - 5, 766, middle + 5]), fill=ACCENT)
    draw.polygon(scaled([762, middle - 20, 792, middle, 762, middle + 20]), fill=ACCENT)
    return clear_transparent(finish(image, width, height))


CHOOSER_HEIGHT = 482
FIRST_BUTTON_TOP = 130
BUTTON_HEIGHT = 60
BUTTON_GAP = 20
MOST_BUTTONS = 4
PANEL_HEIGHTS = range(432, 1081)
# Rows kept free beyond those the filter reaches, for rounding in the rasteriser.
FILTER_MARGIN = 1


def picture_rows_shown(screen_row, panel_height):
    """The two picture rows that GL_LINEAR blends for a screen row."""
    centre = (screen_row + 0.5) * CHOOSER_HEIGHT / panel_height - 0.5
    lower = math.floor(centre)
    return lower, lower + 1


def chooser_bands():
    """(end of the heading band, start of the hint band), picture rows: every
    row between them may stand behind a button on some panel."""
    heading_end = min(picture_rows_shown(FIRST_BUTTON_TOP, h)[0] for h in PANEL_HEIGHTS) - FILTER_MARGIN
    hint_start = 0
    for panel_height in PANEL_HEIGHTS:
        stack_end = FIRST_BUTTON_TOP + MOST_BUTTONS * (BUTTON_HEIGHT + BUTTON_GAP)
        last_row = min(stack_end, panel_height) - 1
        hint_start = max(hint_start, picture_rows_shown(last_row, panel_height)[1] + 1 + FILTER_MARGIN)
    return heading_end, min(hint_start, CHOOSER_HEIGHT)


def text_at(draw, centre_x, ink_top, text, face, fill):
    """Draws text centred on centre_x with the top of its letters at ink_top;
    returns the row below its lowest letter."""
    left, top, right, bottom = draw.textbbox((0, 0), text, font=face)
    draw.text((centre_x * SUPER - (right - left) / 2 - left, ink_top * SUPER - top), text, font=face, fill=fill)
    return ink_top + (bottom - top) / SUPER


def check_bands(image, colour, heading_end, hint_start):
    pixels = image.load()
    for y in range(heading_end, hint_start):
        for x in range(image.size[0]):
            if pixels[x, y] != colour:
                raise SystemExit(f"chooser artwork at ({x}, {y}), between its bands {heading_end} and {hint_start}")


def chooser_background():
    width, height = 800, CHOOSER_HEIGHT
    heading_end, hint_start = chooser_bands()
    image = canvas(width, height, "RGB", CHOOSER_GREY)
    draw = ImageDraw.Draw(image)
    # Both lines in the 56-row heading band: 26 px bold over 15 px, which
    # still reads on a 432-row panel (squeezed to 90 %).
    below_heading = text_at(draw, width // 2, 6, "Choose an application", font(BOLD, 26), WHITE)
    text_at(draw, width // 2, below_heading + 6.5, "Tap a button, or use Up, Down and Enter", font(REGULAR, 15), WHITE)
    image = finish(image, width, height)
    check_bands(image, CHOOSER_GREY, heading_end, hint_start)
    return image


def button(name, highlighted):
    width, height = 378, 60
    colour = YELLOW if highlighted else WHITE
    image = canvas(width, height, "RGBA", (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    outline = 3 if highlighted else 2
    draw.rounded_rectangle(
        scaled([1, 1, width - 1, height - 1]),
        radius=12 * SUPER,
        fill=BUTTON_GREY + (255,),
        outline=colour + (255,),
        width=outline * SUPER,
    )
    face = font(BOLD, 26)
    left, top, right, bottom = draw.textbbox((0, 0), name, font=face)
    draw.text(
        ((width * SUPER - (right - left)) / 2 - left, (height * SUPER - (bottom - top)) / 2 - top),
        name,
        font=face,
        fill=colour + (255,),
    )
    return clear_transparent(finish(image, width, height))


def main():
    save(chooser_background(), "chooser_background.png")
    save(splash(), "splash.png")
    save(button("VALMORE", True), "valmore_highlighted.png")
    save(button("MIRTA", False), "mirta_normal.png")
    save(button("MIRTA", True), "mirta_highlighted.png")
    save(button("VALMORE", False), "valmore_normal.png")
    save(prompt_overlay(), "prompt_overlay.png")


if __name__ == "__main__":
    main()
