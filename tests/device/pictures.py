"""Screens and pictures for the device tests, with the standard library only.

A picture is (width, height, rows), each row a bytes object of RGB triples.
The emulated display gives PPM (QEMU's screendump); the loader's resources
are 8-bit PNG, RGB or RGBA, not interlaced (what resources/ holds). Screens
are saved as PNG for people to look at.

The loader stretches its pictures to the panel with linear filtering, so a
screen is compared with a picture by the mean colour of each cell of a coarse
grid, which the filtering does not move by more than a few levels.
"""
import struct
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_ppm(data):
    """A binary PPM (P6, maxval 255) as a picture."""
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position : position + 1].isspace():
            position += 1
        if data[position : position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[position + 1 : position + 1 + 3 * width * height]
    if len(pixels) != 3 * width * height:
        raise ValueError("PPM is cut short")
    stride = 3 * width
    return width, height, [pixels[y * stride : (y + 1) * stride] for y in range(height)]


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """An 8-bit RGB or RGBA PNG file as an RGB picture (alpha dropped)."""
    return read_png_with_alpha(path)[0]


def read_png_with_alpha(path):
    """An 8-bit RGB or RGBA PNG file as (RGB picture, alpha rows): each alpha
    row a bytes object of one level per pixel, all 255 for an RGB file."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError(path + ": not a PNG file")
    position = len(PNG_SIGNATURE)
    compressed = b""
    header = None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position : position + 8])
        body = data[position + 8 : position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(path + ": only 8-bit RGB or RGBA, not interlaced")
    channels = 3 if colour == 2 else 4
    stride = channels * width
    raw = zlib.decompress(compressed)
    rows = []
    alpha = []
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + _paeth(left, up, corner)) & 0xFF
        previous = line
        if channels == 4:
            rgb = bytearray(3 * width)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[0::4], line[1::4], line[2::4]
            rows.append(bytes(rgb))
            alpha.append(bytes(line[3::4]))
        else:
            rows.append(bytes(line))
            alpha.append(b"\xff" * width)
    return (width, height, rows), alpha


def write_png(path, picture):
    width, height, rows = picture

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as f:
        f.write(PNG_SIGNATURE)
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def scale(picture, width, height):
    """The picture stretched to width × height, nearest pixel: fine enough for
    comparisons by cell means, which average far more than the filtering
    moves."""
    old_width, old_height, rows = picture
    columns = [3 * (x * old_width // width) for x in range(width)]
    scaled = []
    for y in range(height):
        row = rows[y * old_height // height]
        scaled.append(b"".join(row[c : c + 3] for c in columns))
    return width, height, scaled


def over(base, overlay, alpha):
    """The overlay (a picture and its alpha rows, of the base's size) drawn
    over the base with blending, as the loader draws a transparent picture."""
    width, height, base_rows = base
    _, _, overlay_rows = overlay
    rows = []
    for base_row, overlay_row, alpha_row in zip(base_rows, overlay_rows, alpha):
        if not alpha_row.strip(b"\x00"):
            rows.append(base_row)
            continue
        row = bytearray(base_row)
        for x, a in enumerate(alpha_row):
            if a:
                for i in range(3 * x, 3 * x + 3):
                    row[i] = (overlay_row[i] * a + base_row[i] * (255 - a) + 127) // 255
        rows.append(bytes(row))
    return width, height, rows


def crop(picture, left, top, width, height):
    _, _, rows = picture
    return width, height, [row[3 * left : 3 * (left + width)] for row in rows[top : top + height]]


def cell_means(picture, columns=16, lines=10):
    """The mean colour of each cell of a columns × lines grid."""
    width, height, rows = picture
    means = []
    for line in range(lines):
        top, bottom = line * height // lines, (line + 1) * height // lines
        for column in range(columns):
            left, right = column * width // columns, (column + 1) * width // columns
            sums = [0, 0, 0]
            for row in rows[top:bottom]:
                for channel in range(3):
                    sums[channel] += sum(row[3 * left + channel : 3 * right : 3])
            count = max(1, (bottom - top) * (right - left))
            means.append(tuple(s / count for s in sums))
    return means


def difference(first, second, columns=16, lines=10):
    """The largest difference of one colour channel between the grid cells
    of two pictures of any sizes: 0 for the same picture, up to 255."""
    return difference_from_means(first, cell_means(second, columns, lines), columns, lines)


def difference_from_means(picture, means, columns=16, lines=10):
    """difference() with a picture whose cell means were worked out before:
    a screen is compared with the same few pictures many times a second."""
    return max(
        abs(a - b)
        for cell_a, cell_b in zip(cell_means(picture, columns, lines), means)
        for a, b in zip(cell_a, cell_b)
    )


# The grids that partly_drawn looks through, coarse first: a picture that
# has only begun to arrive fills no cell of the coarse grid yet (a strip a
# few tiles wide at an edge), but whole cells of the fine one.
ARRIVAL_GRIDS = ((16, 10), (50, 80))


def arrival_means(picture):
    """The picture's cell means at each of ARRIVAL_GRIDS, for partly_drawn."""
    return [(columns, lines, cell_means(picture, columns, lines)) for columns, lines in ARRIVAL_GRIDS]


def partly_drawn(picture, grids, same):
    """Whether the picture is the one of those cell means (arrival_means) on
    its way onto the panel: QEMU reads a frame buffer that the X server may
    still be copying it into. On one of the grids, its cells are black, or
    the picture's, or part of each (no brighter than the picture's there, at
    most one front of them across the grid); and every patch of cells that
    are not black holds one that is the picture's already, which console
    text, black or grey on black, never has."""
    return any(_partly_drawn_on(picture, means, same, columns, lines) for columns, lines, means in grids)


def _partly_drawn_on(picture, means, same, columns, lines):
    kinds = []
    for cell, expected in zip(cell_means(picture, columns, lines), means):
        if max(cell) == 0:
            kinds.append("black")
        elif max(abs(a - b) for a, b in zip(cell, expected)) <= same:
            kinds.append("drawn")
        elif all(a <= b + same for a, b in zip(cell, expected)):
            kinds.append("between")
        else:
            return False
    if "black" not in kinds or kinds.count("between") > columns + lines:
        return False
    # Each patch of cells that are not black, neighbours across edges and
    # corners, must hold a drawn cell.
    seen = set()
    for start, kind in enumerate(kinds):
        if kind == "black" or start in seen:
            continue
        patch, todo = [], [start]
        seen.add(start)
        while todo:
            index = todo.pop()
            patch.append(index)
            line, column = divmod(index, columns)
            for dl in (-1, 0, 1):
                for dc in (-1, 0, 1):
                    nl, nc = line + dl, column + dc
                    near = nl * columns + nc
                    if 0 <= nl < lines and 0 <= nc < columns and near not in seen and kinds[near] != "black":
                        seen.add(near)
                        todo.append(near)
        if not any(kinds[index] == "drawn" for index in patch):
            return False
    return True


# A panel mounted turned: the X server turns its screen onto the panel as
# xrandr --rotate names it. "left" puts the screen's top on the panel's left
# edge, "right" on its right edge, "inverted" at its bottom.
TURNS = ("normal", "left", "right", "inverted")


def screen_size(panel, turn):
    """The X screen's size on a panel of that size, turned so."""
    width, height = panel
    return (height, width) if turn in ("left", "right") else (width, height)


def panel_point(x, y, turn, panel):
    """Where the screen's pixel (x, y) lies on the panel."""
    width, height = panel
    if turn == "left":
        return y, height - 1 - x
    if turn == "right":
        return width - 1 - y, x
    if turn == "inverted":
        return width - 1 - x, height - 1 - y
    return x, y


def unturn(picture, turn):
    """What the panel shows, as the X screen that the server turned onto it."""
    if turn == "normal":
        return picture
    width, height, rows = picture
    if turn == "inverted":
        return width, height, [bytes(_reversed_pixels(row)) for row in reversed(rows)]
    # A column of the panel is a row of the screen: for "left" the screen's
    # row y is the panel's column y read from the bottom up, for "right" the
    # panel's column width - 1 - y read from the top down.
    screen_width, screen_height = height, width
    out = []
    for y in range(screen_height):
        column = width - 1 - y if turn == "right" else y
        start = 3 * column
        pixels = b"".join(row[start : start + 3] for row in rows)
        out.append(pixels if turn == "right" else bytes(_reversed_pixels(pixels)))
    return screen_width, screen_height, out


def turn_onto_panel(picture, turn):
    """The screen's picture as the panel shows it: unturn()'s inverse."""
    inverse = {"left": "right", "right": "left"}.get(turn, turn)
    return unturn(picture, inverse)


def _reversed_pixels(row):
    pixels = bytearray(len(row))
    count = len(row) // 3
    for i in range(count):
        j = count - 1 - i
        pixels[3 * j : 3 * j + 3] = row[3 * i : 3 * i + 3]
    return pixels
