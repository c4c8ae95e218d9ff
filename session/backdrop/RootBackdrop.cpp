#include "RootBackdrop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdint>
#include <cstdlib>

namespace backdrop {

namespace {

// The pixel value of an 8-bit channel under one of the visual's masks.
unsigned long channel(std::uint8_t value, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8)
                                           : static_cast<unsigned long>(value) >> (8 - bits);
    return (scaled << shift) & mask;
}

// Frees the pixmap (and so the client resources) of an earlier backdrop: its
// id is kept on the root under _XSETROOT_ID, as xsetroot does.
void freeEarlierBackdrop(Display* display, Window root, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, property, 0, 1, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        type == XA_PIXMAP && format == 32 && count == 1 && data != nullptr) {
        XKillClient(display, *reinterpret_cast<Pixmap*>(data));
    }
    if (data != nullptr) XFree(data);
}

}  // namespace

bool setRootBackdrop(Display* display, const Picture& picture, std::string& error) {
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

    const Atom property = XInternAtom(display, "_XSETROOT_ID", False);
    freeEarlierBackdrop(display, root, property);
    const Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), static_cast<unsigned>(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XFreeGC(display, gc);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XChangeProperty(display, root, property, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
    XSetCloseDownMode(display, RetainPermanent);
    XSync(display, False);
    return true;
}

}  // namespace backdrop
