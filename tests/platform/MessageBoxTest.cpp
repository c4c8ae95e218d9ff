// Message boxes: the stderr line, the recording seam and the real dialog.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "WindowTestSupport.h"
#include "XTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScreenColours.h"

using namespace windowtest;
using testsupport::coloursIn;
using testsupport::eventually;
using testsupport::PlainWindow;

namespace {

// Collects what the process writes to stderr while it lives.
class StderrCapture {
public:
    // Redirects the descriptor itself, not a stream object, so output is caught whichever layer
    // writes it. mkstemp fills in the X characters of path_ in place, and saved_ keeps the real
    // stderr for later.
    StderrCapture() {
        path_ = ::testing::TempDir() + "kt7_stderr_XXXXXX";
        file_ = mkstemp(path_.data());
        saved_ = dup(STDERR_FILENO);
        dup2(file_, STDERR_FILENO);
    }
    // Gives stderr back even when a test ends without calling text(), and only then removes the
    // file.
    ~StderrCapture() {
        restore();
        unlink(path_.c_str());
    }
    // Ends the capture: stderr is restored first, then the file is read by name through a stream
    // of its own. Anything written later goes to the real stderr.
    std::string text() {
        restore();
        std::ifstream in(path_, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

private:
    // Runs from both text() and the destructor. saved_ at -1 marks the work as done, so the second
    // call closes nothing twice.
    void restore() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(file_);
        saved_ = -1;
    }
    std::string path_;
    int file_ = -1;
    int saved_ = -1;
};

// Follows a message box along its outlets: a line on stderr, the recorded list, and a real X
// dialog worked by a second thread that plays the user. StderrCapture wraps the call so that the
// line can be compared exactly. The dialog is found by walking the window tree for its title and
// judged by the colours on the screen.
class MessageBoxTest : public WindowTest {};

TEST_F(MessageBoxTest, WhileRecordingABoxIsRecordedAndLoggedButNotShown) {
    platform::testing::recordMessageBoxes(true);
    HWND owner = hiddenWindow();
    // Started after the owner window exists, so that only the box's own output is compared.
    StderrCapture capture;
    EXPECT_EQ(MessageBoxW(owner, u"Can't load image", u"Error", MB_OK), IDOK);
    EXPECT_EQ(capture.text(), "Error: Can't load image\n");
    const auto boxes = platform::testing::takeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, owner);
    EXPECT_EQ(boxes[0].caption, u"Error");
    EXPECT_EQ(boxes[0].text, u"Can't load image");
    EXPECT_EQ(boxes[0].type, MB_OK);
    // Taking the boxes empties the list, so the one box is not reported again.
    EXPECT_TRUE(platform::testing::takeMessageBoxes().empty());
}

TEST_F(MessageBoxTest, OutputDebugStringWritesUtf8ToStderr) {
    StderrCapture capture;
    OutputDebugStringW(u"\r\n*** ASSERTION FAILED in a.cpp(7):\r\nx > 0 \u20AC\r\n");
    // Unlike a message box, this call adds neither a caption nor a newline, and it leaves the \r\n
    // pairs alone.
    EXPECT_EQ(capture.text(), "\r\n*** ASSERTION FAILED in a.cpp(7):\r\nx > 0 \xE2\x82\xAC\r\n");
}

// Finds the dialog by its title; a window manager puts it into a frame.
Window findByTitle(FakeUser& user, Window parent, const std::string& title) {
    // Window id 0 is no window, so it can stand for "not found" throughout the search.
    Window root = 0;
    Window parentOfParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(user.display(), parent, &root, &parentOfParent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            // A child's own title is checked before its descendants, and the loop stops at the
            // first match. The recursion reaches a dialog that lies inside a frame.
            found = user.utf8Property(children[i], "_NET_WM_NAME") == title
                        ? children[i]
                        : findByTitle(user, children[i], title);
        }
    }
    // Xlib allocates the list, and a window without children leaves it null.
    if (children != nullptr) XFree(children);
    return found;
}

Window findTopLevel(FakeUser& user, const std::string& title) {
    return findByTitle(user, DefaultRootWindow(user.display()), title);
}

// The colours inside the window, in hex (see coloursIn).
std::string coloursOf(FakeUser& user, Window window) {
    XWindowAttributes attributes{};
    Window child = 0;
    int x = 0;
    int y = 0;
    // The attributes give a position relative to the parent, which may be a frame. Reading the
    // screen needs root coordinates, so the window's corner 0,0 is translated.
    if (!XGetWindowAttributes(user.display(), window, &attributes) ||
        !XTranslateCoordinates(user.display(), window, DefaultRootWindow(user.display()), 0, 0, &x, &y,
                               &child)) {
        return "no window";
    }
    return coloursIn(user.display(), RECT{x, y, x + attributes.width, y + attributes.height});
}

TEST_F(MessageBoxTest, TheDialogShowsTheCaptionAndClosesOnEnter) {
    std::atomic<bool> closedByEnter{false};
    std::atomic<bool> found{false};
    // The box paints its own background: none of this shows through.
    FakeUser backdropUser;
    Display* backdropDisplay = backdropUser.display();
    PlainWindow backdrop(backdropDisplay,
                         RECT{0, 0, DisplayWidth(backdropDisplay, DefaultScreen(backdropDisplay)),
                              DisplayHeight(backdropDisplay, DefaultScreen(backdropDisplay))},
                         0x204080);
    backdrop.show();
    std::string dialogColours;
    // MessageBoxW blocks the main thread until the box closes, so the user has to act from another
    // one, with a display connection of its own.
    std::thread userThread([&] {
        FakeUser user;
        const auto start = std::chrono::steady_clock::now();
        Window dialog = 0;
        while (millisecondsSince(start) < 5000) {
            dialog = findTopLevel(user, "Box ∆ test");
            XWindowAttributes attributes{};
            // The window can exist with its title before it is mapped; only a viewable one can be
            // read and take keys.
            if (dialog != 0 && XGetWindowAttributes(user.display(), dialog, &attributes) &&
                attributes.map_state == IsViewable) {
                break;
            }
            // Forgets a window that is not viewable yet, so a timeout leaves 0 and counts as not
            // found.
            dialog = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        found = dialog != 0;
        if (dialog == 0) return;
        // Black text and frame on white, once the box has drawn itself.
        eventually([&] { return (dialogColours = coloursOf(user, dialog)) == "000000 ffffff"; },
                   std::chrono::milliseconds(2000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the dialog take the keyboard
        user.pressKey(XK_Return);
        const auto pressed = std::chrono::steady_clock::now();
        while (findTopLevel(user, "Box ∆ test") != 0 && millisecondsSince(pressed) < 3000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        closedByEnter = findTopLevel(user, "Box ∆ test") == 0;
        if (!closedByEnter) {
            // Never leave the test hanging on a dialog that ignored the key.
            XEvent event{};
            // Asks the dialog to close as a window manager would, so that MessageBoxW can return
            // and the join below is reached. closedByEnter is already false, so the test still
            // fails.
            event.xclient.type = ClientMessage;
            event.xclient.window = dialog;
            event.xclient.message_type = user.atom("WM_PROTOCOLS");
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(user.atom("WM_DELETE_WINDOW"));
            XSendEvent(user.display(), dialog, False, NoEventMask, &event);
            // Sends the queued event out and waits until the server has handled it.
            XSync(user.display(), False);
        }
    });
    StderrCapture capture;
    const int result = MessageBoxW(nullptr, u"Something went wrong and this line is long enough to wrap",
                                   u"Box ∆ test", MB_OK);
    const std::string logged = capture.text();
    // Must come before the checks: dialogColours is a plain string written by the thread, and the
    // join makes it readable here.
    userThread.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(found);
    EXPECT_EQ(dialogColours, "000000 ffffff");
    EXPECT_TRUE(closedByEnter);
    EXPECT_EQ(logged, "Box ∆ test: Something went wrong and this line is long enough to wrap\n");
}

// Without a display the box is only its line; the program goes on.
TEST(MessageBoxWithoutDisplay, WritesOnlyItsLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process that never opened the display
    // DISPLAY is removed in the child process, so other tests keep theirs. The child exits with 0
    // only if the box answered IDOK and no monitor was found, and the anchored pattern allows
    // nothing on stderr besides the one line.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            const int result = MessageBoxW(nullptr, u"No display here", u"Error", MB_OK);
            const bool noMonitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY) == nullptr;
            std::exit(result == IDOK && noMonitor ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^Error: No display here\n$");
}

}  // namespace
