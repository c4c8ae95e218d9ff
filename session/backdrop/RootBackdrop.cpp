/*
 * Turns a picture into the root window's background and leaves two properties on the root for
 * later runs: the pixmap's id, and a text record of the picture file's identity, the screen's size
 * and that same id. setRootBackdrop writes both; rootShows reads both and answers true when a
 * record rebuilt from the present state matches the stored one byte for byte. Since the id stands
 * in both, another background announced under _XSETROOT_ID breaks the match. The next painting
 * takes the old id off the root and frees what it names before it makes its own pixmap.
 */
#include "RootBackdrop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace backdrop {

namespace {

// The pixel value of an 8-bit channel under one of the visual's masks.
unsigned long channel(std::uint8_t value, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    // Keeps the high bits for a narrow mask and shifts up for a wide one. With mask 0xF800, shift
    // is 11 and bits is 5: value 200 becomes 200 >> 3 = 25, then 25 << 11 = 0xC800.
    const unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8)
                                           : static_cast<unsigned long>(value) >> (8 - bits);
    return (scaled << shift) & mask;
}

// The root's pixmap under _XSETROOT_ID, where xsetroot and this program keep
// the id of the background they set; `remove` deletes the property.
std::optional<Pixmap> rootPixmap(Display* display, Window root, bool remove) {
    const Atom property = XInternAtom(display, "_XSETROOT_ID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Pixmap> pixmap;
    // Xlib hands over format 32 data as C longs, even where a long has 64 bits, so the cast below
    // reads one whole Pixmap id.
    if (XGetWindowProperty(display, root, property, 0, 1, remove ? True : False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_PIXMAP && format == 32 && count == 1 && data != nullptr) {
        pixmap = *reinterpret_cast<Pixmap*>(data);
    }
    if (data != nullptr) XFree(data);
    return pixmap;
}

// What the root keeps of a backdrop painted by this program.
std::string backdropRecord(Display* display, const std::string& identity, Pixmap pixmap) {
    const int screen = DefaultScreen(display);
    return identity + " " + std::to_string(DisplayWidth(display, screen)) + "x" +
           std::to_string(DisplayHeight(display, screen)) + " " + std::to_string(pixmap);
}

Atom recordProperty(Display* display) {
    return XInternAtom(display, "_KT7_BACKDROP", False);
}

// Frees the pixmap (and so the client resources) of an earlier backdrop.
void freeEarlierBackdrop(Display* display, Window root) {
    if (const std::optional<Pixmap> earlier = rootPixmap(display, root, true)) XKillClient(display, *earlier);
}

}  // namespace

std::string pictureIdentity(const std::string& path) {
    struct stat status {};
    // An empty identity makes rootShows answer false, so a file that cannot be looked at never
    // counts as shown.
    if (stat(path.c_str(), &status) != 0) return "";
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + " " +
           std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec);
}

bool rootShows(Display* display, const std::string& identity) {
    const Window root = DefaultRootWindow(display);
    const std::optional<Pixmap> pixmap = rootPixmap(display, root, false);
    if (!pixmap || identity.empty()) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string record;
    // The length counts 32-bit units, so up to 1024 bytes are fetched; after == 0 turns down a
    // longer record rather than comparing a part of it.
    if (XGetWindowProperty(display, root, recordProperty(display), 0, 256, False, XA_STRING, &type, &format,
                           &count, &after, &data) == Success &&
        type == XA_STRING && format == 8 && after == 0 && data != nullptr) {
        record.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return record == backdropRecord(display, identity, *pixmap);
}

bool setRootBackdrop(Display* display, const Picture& picture, const std::string& identity,
                     std::string& error) {
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    Visual* visual = DefaultVisual(display, screen);
    if (visual->c_class != TrueColor) {
        error = "the screen's visual is not TrueColor";
        return false;
    }
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    const Picture screenPicture = stretch(picture, width, height);

    const int depth = DefaultDepth(display, screen);
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (image == nullptr) {
        error = "cannot create an image of the screen's size";
        return false;
    }
    // XCreateImage was given 0 bytes per line and worked out the row length itself, so the buffer
    // can be sized only now. It comes from malloc because XDestroyImage frees it together with the
    // image.
    image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * height));
    if (image->data == nullptr) {
        XDestroyImage(image);
        error = "out of memory";
        return false;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* rgb = screenPicture.pixel(x, y);
            XPutPixel(image, x, y,
                      channel(rgb[0], visual->red_mask) | channel(rgb[1], visual->green_mask) |
                          channel(rgb[2], visual->blue_mask));
        }
    }

    // Must come before the new id is stored below: run later, it would read that id and kill this
    // client's own resources. The failures above return before the root has been touched.
    freeEarlierBackdrop(display, root);
    const Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), static_cast<unsigned>(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XFreeGC(display, gc);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    // Setting the background changes nothing on the screen by itself; clearing the window paints
    // it.
    XClearWindow(display, root);
    XChangeProperty(display, root, XInternAtom(display, "_XSETROOT_ID", False), XA_PIXMAP, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pixmap), 1);
    const std::string record = backdropRecord(display, identity, pixmap);
    XChangeProperty(display, root, recordProperty(display), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(record.data()), static_cast<int>(record.size()));
    XSetCloseDownMode(display, RetainPermanent);
    // Waits until the server has handled the requests above, so the painting is done on return.
    XSync(display, False);
    return true;
}

}  // namespace backdrop
