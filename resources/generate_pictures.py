#!/usr/bin/python3
"""Draws the loader's pictures and writes them beside this script as PNG.

Tools (Debian):  apt-get install python3-pil fonts-dejavu-core
Run:             /usr/bin/python3 resources/generate_pictures.py

The pictures are committed; run this again only to change their artwork.
Sizes and channel layouts are fixed by the loader:

  107 chooser_background.png   800 x 482   RGB   plain grey, heading above y = 130
  108 splash.png              1024 x 1024  RGB   drawn squeezed to the 800 x 480 screen
  114 valmore_highlighted.png  378 x 60    RGBA
  115 mirta_normal.png         378 x 60    RGBA
  116 mirta_highlighted.png    378 x 60    RGBA
  117 valmore_normal.png       378 x 60    RGBA
  118 prompt_overlay.png       796 x 480   RGBA  transparent but for the key hint

Flat colours only, so the files stay small and quick to decode.
"""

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


def chooser_background():
    width, height = 800, 482
    image = canvas(width, height, "RGB", CHOOSER_GREY)
    draw = ImageDraw.Draw(image)
    text_centred(draw, width // 2, 34, "Choose an application", font(BOLD, 34), WHITE)
    text_centred(draw, width // 2, 86, "Tap a button, or use Up, Down and Enter", font(REGULAR, 17), WHITE)
    return finish(image, width, height)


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
