#include "LoaderProcess.h"

// Before Xlib, whose None macro would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include "BuildPaths.h"

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty, because inserting from its buffer adds nothing to
// the stream.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

DisplayHandle openDisplay() {
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) throw std::runtime_error("the tests need an X display");
    return display;
}

// Walks the window tree depth first, since a window manager may have put the titled window inside
// a frame of its own. IsViewable means that the window and its ancestors are mapped.
bool hasLoaderWindow(Display* display, Window window) {
    char* name = nullptr;
    bool found = false;
    if (XFetchName(display, window, &name) && name != nullptr) {
        found = std::string(name) == "KT7 Splash Screen";
        XFree(name);
    }
    XWindowAttributes attributes;
    if (found && XGetWindowAttributes(display, window, &attributes))
        return attributes.map_state == IsViewable;
    // A titled window that is not viewable ends the search of its own branch; the caller still
    // goes on to its siblings.
    if (found) return false;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = hasLoaderWindow(display, children[i]);
        if (children != nullptr) XFree(children);
    }
    return found;
}

}  // namespace

namespace {

// The root-relative host form ("A/B") of a device path.
std::string relativeHostPath(const std::string& devicePath) {
    // \Windows\Desktop becomes Windows/Desktop, so a device path names the same file with or
    // without its leading backslash.
    std::string relative = devicePath;
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    return relative;
}

}  // namespace

fs::path DeviceFolder::host(const std::string& devicePath) const {
    return files_.host(relativeHostPath(devicePath));
}

void DeviceFolder::installApplication(const std::string& devicePath) const {
    const fs::path target = host(devicePath);
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(KT7_TEST_BINARY_DIR) / "report_process", target,
                  fs::copy_options::overwrite_existing);
    // The copy needs the execute bit to be started; this sets mode 0750.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void DeviceFolder::writeFile(const std::string& devicePath, const std::string& content) const {
    files_.write(relativeHostPath(devicePath), content);
}

std::string DeviceFolder::readFile(const std::string& devicePath) const {
    return files_.read(relativeHostPath(devicePath));
}

bool DeviceFolder::exists(const std::string& devicePath) const {
    return files_.exists(relativeHostPath(devicePath));
}

LoaderProcess::LoaderProcess(const DeviceFolder& device, const std::vector<std::string>& arguments,
                             const LoaderStart& start)
    : wrapped_(!start.wrapper.empty()) {
    // The file lies beside the device root, not in it, so a listing of the device does not show
    // it.
    stderrFile_ = device.root().parent_path() / (device.root().filename().string() + ".stderr");
    std::vector<std::string> argv = start.wrapper;
    // A wrapper comes first and so becomes argv[0], the program that is spawned; the loader's path
    // and options follow as the wrapper's arguments.
    argv.insert(argv.end(), {start.executable, "--root", device.root().string()});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These pointers refer into the strings of argv, which must not change until the spawn is
    // done.
    std::vector<char*> argvPointers;
    for (std::string& argument : argv) argvPointers.push_back(argument.data());
    argvPointers.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
    environment.push_back("KT7_REPORT_FILE=" + device.reportFile().string());
    environment.insert(environment.end(), start.environment.begin(), start.environment.end());
    std::vector<char*> environmentPointers;
    for (std::string& variable : environment) environmentPointers.push_back(variable.data());
    environmentPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Applied in the child only, so the test keeps its own stderr. O_TRUNC drops the text of an
    // earlier loader on the same device.
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, argvPointers.data(),
                                   environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start the loader");
}

LoaderProcess::~LoaderProcess() {
    // The loader's pid is looked up while the wrapper still runs, because it comes from the
    // wrapper's list of children. Killing the wrapper alone could leave the loader behind.
    const pid_t loader = loaderPid();
    if (wrapped_ && loader > 0) kill(loader, SIGKILL);
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // Under the sanitizer build every end-to-end run doubles as a check of
    // the real process; the report would otherwise go unseen in a file.
    const std::string report = sanitizerReport();
    if (!report.empty()) ADD_FAILURE() << "the loader's stderr has a sanitizer report:\n" << standardError();
    std::error_code ignored;
    fs::remove(stderrFile_, ignored);
}

// A poll with a side effect: waitpid reaps an ended child. An exit with code 2 stores 2, an end by
// signal stores -1. Clearing pid_ keeps later calls from signalling a process that has been given
// the same number.
bool LoaderProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    if (done == pid_) exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
}

bool LoaderProcess::waitForWindow(std::chrono::milliseconds timeout) {
    DisplayHandle display = openDisplay();
    return eventually(
        [&] { return running() && hasLoaderWindow(display.get(), DefaultRootWindow(display.get())); },
        timeout);
}

int LoaderProcess::waitForExit(std::chrono::milliseconds timeout) {
    // The exit status is set by running(), so a child that was reaped earlier still gives its code
    // here.
    if (!eventually([&] { return !running(); }, timeout)) return -1;
    return exitStatus_;
}

pid_t LoaderProcess::loaderPid() {
    if (!running()) return -1;
    if (!wrapped_) return pid_;
    // The tool's one child is the loader.
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    pid_t child = -1;
    // An empty or unreadable list yields no positive number, so the result is -1 until the tool
    // has made its child.
    children >> child;
    return child > 0 ? child : -1;
}

void LoaderProcess::sendSignal(int signal) {
    const pid_t loader = loaderPid();
    // The check matters: kill with pid -1 would signal every process the test may signal.
    if (loader > 0) kill(loader, signal);
}

std::string LoaderProcess::standardError() const {
    return slurp(stderrFile_);
}

std::string LoaderProcess::sanitizerReport() const {
    std::istringstream errors(standardError());
    for (std::string line; std::getline(errors, line);) {
        if (line.find("ERROR: AddressSanitizer") != std::string::npos ||
            line.find("ERROR: LeakSanitizer") != std::string::npos ||
            line.find("runtime error: ") != std::string::npos)
            return line;
    }
    return "";
}

void pressKey(unsigned long keysym) {
    DisplayHandle display = openDisplay();
    const KeyCode code = XKeysymToKeycode(display.get(), keysym);
    // Without the release the server would hold the key down and could repeat it.
    XTestFakeKeyEvent(display.get(), code, True, 0);
    XTestFakeKeyEvent(display.get(), code, False, 0);
    XSync(display.get(), False);
}

void tap(int x, int y) {
    DisplayHandle display = openDisplay();
    // Button events carry no position and happen where the pointer is, so the move comes first.
    // Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(display.get(), -1, x, y, 0);
    XTestFakeButtonEvent(display.get(), 1, True, 0);
    XTestFakeButtonEvent(display.get(), 1, False, 0);
    XSync(display.get(), False);
}

unsigned long screenPixel(int x, int y) {
    DisplayHandle display = openDisplay();
    XImage* image =
        XGetImage(display.get(), DefaultRootWindow(display.get()), x, y, 1, 1, AllPlanes, ZPixmap);
    // A failed read looks like black, which isSplashNavy rejects.
    if (image == nullptr) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

bool splashOnScreen() {
    return isSplashNavy(screenPixel(splashProbeX, splashProbeY));
}

bool isSplashNavy(unsigned long pixel) {
    const int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
    // Each channel may differ by at most 9, so red passes from 19 to 37, green from 31 to 49 and
    // blue from 45 to 63.
    return std::abs(red - 0x1C) < 10 && std::abs(green - 0x28) < 10 && std::abs(blue - 0x36) < 10;
}

}  // namespace e2e
