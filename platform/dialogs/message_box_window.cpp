/*
 * Shows a box with wrapped text and one OK button directly through Xlib, and returns once it is
 * closed. The text is wrapped and measured first; the resulting layout sizes and centres the
 * window and then serves both painting and hit testing, so the button drawn is the button that
 * reacts. While the box is open, a loop of its own takes the box's events from the connection and
 * leaves those of other windows queued. Afterwards the X resources are released and the owner
 * window, if it still stands, is brought to the foreground.
 */
#include "platform/dialogs/message_box_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/system/termination_signals.h"
#include "platform/window/monitors.h"
#include "platform/window/stacking_and_focus.h"
#include "platform/window/window_manager.h"
#include "platform/window/window_registry.h"
#include "platform/window/x_display.h"

namespace platform::window {
namespace {

constexpr int margin = 16;
constexpr int buttonWidth = 80;
constexpr int buttonHeight = 28;
constexpr int minimumTextWidth = 200;
constexpr int maximumTextWidth = 560;
// StructureNotifyMask brings the MapNotify on which the box takes the focus. Client messages from
// the window manager need no mask.
constexpr long dialogEvents = ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask;

int textWidth(XFontStruct* font, const std::string& text) {
    return XTextWidth(font, text.data(), static_cast<int>(text.size()));
}

// Greedy word wrap; a word wider than the line is cut where it must be.
std::vector<std::string> wrapLines(XFontStruct* font, const std::string& text, int width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // `<=` keeps empty lines: an empty text gives one empty line, and "a\n" gives "a" and an empty
    // one. The loop ends because `start` goes one past the size after the last paragraph.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string paragraph = text.substr(start, end - start);
        // Text with "\r\n" line ends would otherwise carry the "\r" into the measuring and
        // drawing.
        if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
        std::string line;
        std::size_t position = 0;
        while (position < paragraph.size()) {
            // Two spaces in a row give an empty word, which adds its space to a line already begun
            // and disappears at the start of one.
            std::size_t wordEnd = paragraph.find(' ', position);
            if (wordEnd == std::string::npos) wordEnd = paragraph.size();
            const std::string word = paragraph.substr(position, wordEnd - position);
            const std::string candidate = line.empty() ? word : line + " " + word;
            if (textWidth(font, candidate) <= width) {
                line = candidate;
            } else if (!line.empty()) {
                lines.push_back(line);
                line.clear();
                continue;  // the word starts the next line
            } else {
                // At least one character is taken even if it is wider than the line; without that
                // `position` would stand still and the loop would never end. The rest of the word
                // is handled as a word of its own in the next round.
                std::size_t fits = 1;
                while (fits < word.size() && textWidth(font, word.substr(0, fits + 1)) <= width) ++fits;
                lines.push_back(word.substr(0, fits));
                position += fits;
                continue;
            }
            position = wordEnd + 1;
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// All measures are in pixels, and the button's position is relative to the window's upper left
// corner.
struct Layout {
    std::vector<std::string> lines;
    int lineHeight;
    int width;
    int height;
    XRectangle button;
};

// Without a window manager there is no title bar: the caption heads the text.
Layout layOut(XFontStruct* font, const std::string& caption, const std::string& text) {
    Layout layout;
    if (!windowManagerRunning()) layout.lines = {caption, ""};
    for (std::string& line : wrapLines(font, text, maximumTextWidth)) layout.lines.push_back(std::move(line));
    layout.lineHeight = font->ascent + font->descent + 2;
    int widest = minimumTextWidth;
    // A caption put among the lines has not been wrapped, so it can make the box wider than
    // maximumTextWidth.
    for (const std::string& line : layout.lines) widest = std::max(widest, textWidth(font, line));
    layout.width = widest + 2 * margin;
    const int textHeight = static_cast<int>(layout.lines.size()) * layout.lineHeight;
    // With three lines of 15 pixels the text takes 45, the button starts at 16 + 45 + 16 = 77 and
    // the box is 77 + 28 + 16 = 121 high. At the minimum text width the box is 232 wide and the
    // button starts at (232 - 80) / 2 = 76.
    layout.height = margin + textHeight + margin + buttonHeight + margin;
    layout.button = XRectangle{static_cast<short>((layout.width - buttonWidth) / 2),
                               static_cast<short>(margin + textHeight + margin), buttonWidth, buttonHeight};
    return layout;
}

// The box paints its own white background: like every window of ours it
// has none that the server would paint.
void draw(Display* connection, Window window, GC gc, XFontStruct* font, const Layout& layout) {
    const int screen = DefaultScreen(connection);
    XSetForeground(connection, gc, WhitePixel(connection, screen));
    XFillRectangle(connection, window, gc, 0, 0, static_cast<unsigned>(layout.width),
                   static_cast<unsigned>(layout.height));
    XSetForeground(connection, gc, BlackPixel(connection, screen));
    // XDrawString takes the baseline, not the top of the text, so the first line is moved down by
    // the ascent.
    int baseline = margin + font->ascent;
    for (const std::string& line : layout.lines) {
        XDrawString(connection, window, gc, margin, baseline, line.data(), static_cast<int>(line.size()));
        baseline += layout.lineHeight;
    }
    const XRectangle& button = layout.button;
    XDrawRectangle(connection, window, gc, button.x, button.y, button.width, button.height);
    const std::string ok = "OK";
    const int labelX = button.x + (button.width - textWidth(font, ok)) / 2;
    // Centres the glyphs' full height: with ascent 11 and descent 2 the baseline lies (28 + 11 -
    // 2) / 2 = 18 below the button's top, leaving 7 pixels above and 8 below.
    const int labelY = button.y + (button.height + font->ascent - font->descent) / 2;
    XDrawString(connection, window, gc, labelX, labelY, ok.data(), static_cast<int>(ok.size()));
    XFlush(connection);
}

// Must run before the window is mapped, since a window manager reads these properties when it
// takes the window over.
void setDialogProperties(Display* connection, Window window, HWND owner, std::u16string_view caption,
                         const Layout& layout, int x, int y) {
    setWindowTitle(connection, window, caption);
    char className[] = "MessageBox";
    XClassHint classHint{className, className};
    XSetClassHint(connection, window, &classHint);
    // Asks the window manager to send a message when the user closes the box; without it, closing
    // could cut the program's whole X connection.
    Atom protocols[] = {atoms().wmDeleteWindow};
    XSetWMProtocols(connection, window, protocols, 1);
    XSizeHints* size = XAllocSizeHints();
    // The position flags ask for the computed place to be kept, and equal minimum and maximum
    // sizes stop the box from being resized away from its fixed layout.
    size->flags = USPosition | PPosition | PMinSize | PMaxSize;
    size->x = x;
    size->y = y;
    size->min_width = size->max_width = layout.width;
    size->min_height = size->max_height = layout.height;
    XSetWMNormalHints(connection, window, size);
    XFree(size);
    const Atom type = atoms().netWmWindowTypeDialog;
    XChangeProperty(connection, window, atoms().netWmWindowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
    const Atom states[] = {atoms().netWmStateModal, atoms().netWmStateAbove};
    XChangeProperty(connection, window, atoms().netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 2);
    if (const WindowRecord* ownerWindow = findWindow(owner)) {
        XSetTransientForHint(connection, window, ownerWindow->xWindow);
    }
}

void takeFocus(Display* connection, Window window) {
    if (windowManagerRunning()) {
        sendRootMessage(window, atoms().netActiveWindow, 1, CurrentTime);
        return;
    }
    // The server refuses the focus with BadMatch if the window is no longer viewable when the
    // request arrives, and Xlib's default error handler would end the program.
    XErrorTrap trap(connection);
    XSetInputFocus(connection, window, RevertToParent, CurrentTime);
}

bool closes(const XEvent& event, const Layout& layout) {
    switch (event.type) {
        case KeyPress: {
            // XLookupKeysym wants a pointer to a changeable event, hence the copy. Index 0 is the
            // key's unshifted symbol, so held modifiers make no difference.
            XKeyEvent key = event.xkey;
            const KeySym symbol = XLookupKeysym(&key, 0);
            return symbol == XK_Return || symbol == XK_KP_Enter || symbol == XK_Escape || symbol == XK_space;
        }
        case ButtonPress: {
            const XRectangle& button = layout.button;
            // The right and lower edges are exclusive: a button at 76 with width 80 takes x from
            // 76 to 155.
            return event.xbutton.button == Button1 && event.xbutton.x >= button.x &&
                   event.xbutton.x < button.x + button.width && event.xbutton.y >= button.y &&
                   event.xbutton.y < button.y + button.height;
        }
        case ClientMessage:
            return event.xclient.message_type == atoms().wmProtocols &&
                   static_cast<Atom>(event.xclient.data.l[0]) == atoms().wmDeleteWindow;
        default:
            return false;
    }
}

// Every event sent to the dialog: those of its mask and the window manager's
// messages.
Bool isDialogEvent(Display*, XEvent* event, XPointer dialog) {
    // Events refused here stay in Xlib's queue for their own readers. The predicate must not call
    // Xlib itself, as it runs inside XCheckIfEvent.
    return event->xany.window == *reinterpret_cast<Window*>(dialog) ? True : False;
}

// Runs the dialog's own loop until it is closed. Nothing may read from the
// connection between the last check and poll(): what it read would wait in
// Xlib's queue while poll() sleeps. XCheckIfEvent flushes, reads and looks at
// what it read as its last step; XFlush reads too, so it is not called here,
// and one predicate takes every event where two checks in a row would leave
// the first one's events, read by the second, queued. This loop is not
// GetMessageW's, so the supervisor's watchdog pings pause while the box
// waits (platform/system/watchdog.h).
void runDialog(Display* connection, Window window, GC gc, XFontStruct* font, const Layout& layout) {
    for (;;) {
        XEvent event;
        while (XCheckIfEvent(connection, &event, isDialogEvent, reinterpret_cast<XPointer>(&window))) {
            // A count above 0 announces more exposures to follow; since draw() repaints the whole
            // box, doing it once at the last is enough.
            if (event.type == Expose && event.xexpose.count == 0) draw(connection, window, gc, font, layout);
            // The focus waits for this event because X cannot give it to a window that is not yet
            // viewable.
            if (event.type == MapNotify) takeFocus(connection, window);
            if (closes(event, layout)) return;
        }
        pollfd fds[2] = {{ConnectionNumber(connection), POLLIN, 0}, {terminationSignalFd(), POLLIN, 0}};
        // Without a signal descriptor only the connection is watched. There is no timeout, and an
        // interrupted poll() reports nothing ready, so the loop just looks again.
        poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        // The signal byte stays in the pipe: the message loop turns it into WM_CLOSE.
        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN) != 0) return;
        // Reading here is in order, because the queue is checked again before the next poll().
        XEventsQueued(connection, QueuedAfterReading);
    }
}

}  // namespace

// Blocks until the box is closed and then returns true. False means that the display or the font
// was not available and nothing was shown.
bool showMessageBoxWindow(HWND owner, std::u16string_view caption, std::u16string_view text) {
    Display* connection = display();
    if (connection == nullptr) return false;
    XFontStruct* font = XLoadQueryFont(connection, "fixed");
    if (font == nullptr) return false;
    // The Xlib text calls used here take one byte per character, so this converted text is what
    // gets measured and drawn, while the title property receives the original caption.
    const Layout layout = layOut(font, latin1(caption), latin1(text));

    // The whole screen serves as the area when no monitor is marked primary.
    RECT area{0, 0, DisplayWidth(connection, DefaultScreen(connection)),
              DisplayHeight(connection, DefaultScreen(connection))};
    for (const MonitorArea& monitor : queryMonitors()) {
        if (monitor.primary) area = monitor.rect;
    }
    // A box larger than the monitor starts at its left or upper edge instead of before it. On a
    // 1920 wide monitor that begins at 1920, a box of 232 goes to 1920 + 1688 / 2 = 2764.
    const int x = area.left + std::max(0, static_cast<int>(area.right - area.left) - layout.width) / 2;
    const int y = area.top + std::max(0, static_cast<int>(area.bottom - area.top) - layout.height) / 2;

    const int screen = DefaultScreen(connection);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.border_pixel = BlackPixel(connection, screen);
    // Selected at creation, so the first MapNotify and Expose cannot be missed.
    attributes.event_mask = dialogEvents;
    const Window window =
        XCreateWindow(connection, DefaultRootWindow(connection), x, y, static_cast<unsigned>(layout.width),
                      static_cast<unsigned>(layout.height), 1, CopyFromParent, InputOutput, CopyFromParent,
                      CWBackPixmap | CWBorderPixel | CWEventMask, &attributes);
    setDialogProperties(connection, window, owner, caption, layout, x, y);
    GC gc = XCreateGC(connection, window, 0, nullptr);
    // The graphics context must use the font that the layout was measured with, or lines and label
    // would not fit their places.
    XSetFont(connection, gc, font->fid);
    // Announced before mapping and withdrawn before the window is destroyed, so the stored id does
    // not outlive the window.
    setMessageBoxWindow(window);
    XMapRaised(connection, window);

    runDialog(connection, window, gc, font, layout);

    setMessageBoxWindow(0);
    XFreeGC(connection, gc);
    XDestroyWindow(connection, window);
    XFreeFont(connection, font);
    // Xlib only buffers these requests; without the flush the closed box could stay on the screen
    // until something else sends them.
    XFlush(connection);
    // The owner gets the keyboard back, as when a dialog of the device closes.
    if (WindowRecord* ownerWindow = findWindow(owner); ownerWindow != nullptr && !ownerWindow->destroying) {
        bringToForeground(*ownerWindow);
    }
    return true;
}

}  // namespace platform::window
