// A demo application: a window that says which application the loader started.
// The loader starts it under the path of a real application; the name shown is
// taken from that path (QM.exe is VALMORE, PLV.exe is MIRTA).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>

namespace {

// Compares only the end of the path, so "/A/QM.exe" gives VALMORE; the size checks keep the
// subtraction from wrapping below zero. Other paths yield what follows the last slash. With no
// slash, find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole string.
std::string applicationName(const std::string& path) {
    if (path.size() >= 6 && path.compare(path.size() - 6, 6, "QM.exe") == 0) return "VALMORE";
    if (path.size() >= 7 && path.compare(path.size() - 7, 7, "PLV.exe") == 0) return "MIRTA";
    return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

int main(int, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    const std::string name = applicationName(argv[0]);
    const std::string line1 = name;
    const std::string line2 = "was started by the KT7 loader";
    const int screen = DefaultScreen(display);
    const unsigned width = DisplayWidth(display, screen);
    const unsigned height = DisplayHeight(display, screen);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                        BlackPixel(display, screen), 0x1E3A5F);
    XStoreName(display, window, (name + " (demo)").c_str());
    XSelectInput(display, window, ExposureMask | KeyPressMask);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // With this protocol registered, a window manager's close request arrives as the ClientMessage
    // that ends the loop below, instead of cutting the connection.
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, WhitePixel(display, screen));
    XFontStruct* font = XLoadQueryFont(display, "-*-helvetica-bold-r-*-*-34-*-*-*-*-*-*-*");
    // X servers differ in the fonts they offer, so the lookup falls back to plainer names; if all
    // fail, the GC keeps its default font.
    if (font == nullptr) font = XLoadQueryFont(display, "10x20");
    if (font == nullptr) font = XLoadQueryFont(display, "fixed");
    if (font != nullptr) XSetFont(display, gc, font->fid);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        // Expose events come in batches and count tells how many still follow, so the text is
        // drawn once, at the last one.
        if (event.type == Expose && event.xexpose.count == 0) {
            const int lineHeight = font != nullptr ? font->ascent + font->descent : 20;
            auto centred = [&](const std::string& text, int y) {
                const int textWidth = font != nullptr ? XTextWidth(font, text.c_str(), text.size()) : 0;
                XDrawString(display, window, gc, (static_cast<int>(width) - textWidth) / 2, y, text.c_str(),
                            text.size());
            };
            // XDrawString takes y as the baseline: with height 480 and line height 40, the two
            // lines sit at 200 and 280.
            centred(line1, static_cast<int>(height) / 2 - lineHeight);
            centred(line2, static_cast<int>(height) / 2 + lineHeight);
        }
        if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) break;
    }
    XCloseDisplay(display);
    return 0;
}
