/*
 * Opens the X connection on first demand and keeps it, with its atoms, in one static record that
 * the title, message and error code here relies on. display() fills that record; openDisplay() and
 * atoms() only read it, so the atoms are zero until display() has succeeded. The error handler it
 * installs hands error codes to XErrorTrap through two file-wide variables, which have no lock.
 */
#include "platform/window/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>

#include "platform/text/utf8.h"

namespace platform::window {
namespace {

struct Connection {
    bool attempted = false;
    Display* display = nullptr;
    Atoms atoms{};
};

Connection& connection() {
    static Connection state;
    return state;
}

// Number of traps alive, which may nest, and the first error code seen since the outermost one
// began; 0 means none.
int trapDepth = 0;
int trappedError = 0;

// Errors outside a trap are stale requests about windows that went away in
// the meantime (a window manager's frame, a closed message box); they must
// not end the program as the default handler would.
int onXError(Display*, XErrorEvent* event) {
    // Later errors often follow from the first, so that one is kept: code 3 followed by 8 leaves
    // 3.
    if (trapDepth > 0 && trappedError == 0) trappedError = event->error_code;
    return 0;
}

void internAtoms(Display* display, Atoms& atoms) {
    const char* names[] = {"WM_PROTOCOLS",
                           "WM_DELETE_WINDOW",
                           "UTF8_STRING",
                           "_NET_WM_NAME",
                           "_NET_WM_PID",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_ABOVE",
                           "_NET_WM_STATE_FULLSCREEN",
                           "_NET_WM_STATE_MODAL",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_DIALOG",
                           "_NET_ACTIVE_WINDOW",
                           "_NET_SUPPORTING_WM_CHECK",
                           "_MOTIF_WM_HINTS"};
    constexpr int count = sizeof(names) / sizeof(names[0]);
    Atom values[count];
    // One round trip for the whole list. False creates names the server does not know yet, so no
    // field ends up as None.
    XInternAtoms(display, const_cast<char**>(names), count, False, values);
    // Must stay in the order of `names`: entry 3, _NET_WM_NAME, fills netWmName. The assertion
    // below compares only the counts, not the order.
    Atom* fields[] = {&atoms.wmProtocols,
                      &atoms.wmDeleteWindow,
                      &atoms.utf8String,
                      &atoms.netWmName,
                      &atoms.netWmPid,
                      &atoms.netWmState,
                      &atoms.netWmStateAbove,
                      &atoms.netWmStateFullscreen,
                      &atoms.netWmStateModal,
                      &atoms.netWmWindowType,
                      &atoms.netWmWindowTypeDialog,
                      &atoms.netActiveWindow,
                      &atoms.netSupportingWmCheck,
                      &atoms.motifWmHints};
    static_assert(sizeof(fields) / sizeof(fields[0]) == count);
    for (int i = 0; i < count; ++i) *fields[i] = values[i];
}

}  // namespace

Display* display() {
    Connection& state = connection();
    if (state.attempted) return state.display;
    state.attempted = true;
    state.display = XOpenDisplay(nullptr);
    if (state.display == nullptr) return nullptr;
    fcntl(ConnectionNumber(state.display), F_SETFD, FD_CLOEXEC);
    XSetErrorHandler(onXError);
    internAtoms(state.display, state.atoms);
    return state.display;
}

Display* openDisplay() {
    return connection().display;
}

const Atoms& atoms() {
    return connection().atoms;
}

std::string latin1(std::u16string_view text) {
    std::string result;
    // Works on UTF-16 units: U+00E9 becomes the byte 0xE9, U+20AC one '?', and a surrogate pair
    // two.
    for (char16_t c : text) result.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    return result;
}

void setWindowTitle(Display* connection, Window window, std::u16string_view title) {
    const std::string utf8 = platform::utf16ToUtf8(title);
    // With format 8 the length counts bytes, without a terminating null; an empty title stores an
    // empty property.
    XChangeProperty(connection, window, atoms().netWmName, atoms().utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    const std::string name = latin1(title);
    XChangeProperty(connection, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
}

void sendRootMessage(Window window, Atom type, long data0, long data1, long data2) {
    Display* connection = display();
    if (connection == nullptr) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = data0;
    event.xclient.data.l[1] = data1;
    event.xclient.data.l[2] = data2;
    event.xclient.data.l[3] = 1;  // source: an ordinary application
    // The event goes to the root with the substructure masks because a window manager listens
    // there; `window` inside it only names the subject.
    XSendEvent(connection, DefaultRootWindow(connection), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(connection);
}

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
    // Only the outermost trap clears the error; a nested one keeps what is already recorded.
    if (trapDepth++ == 0) trappedError = 0;
}

XErrorTrap::~XErrorTrap() {
    // Errors arrive asynchronously, so the sync comes before the count drops; otherwise late ones
    // would reach the handler untrapped.
    XSync(display_, False);
    --trapDepth;
}

bool XErrorTrap::failed() {
    XSync(display_, False);
    return trappedError != 0;
}

}  // namespace platform::window
