// Runs the real kt7-loader executable against a temporary device root and
// drives it from the outside, as the X server and a user would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BuildPaths.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDeviceRoot.h"

namespace e2e {

using namespace std::chrono_literals;

// A device root in a temporary folder, removed again at the end. Paths are
// device paths, such as Mounted Volume\Mirta\PLV.exe or \Windows\Desktop.
class DeviceFolder {
public:
    std::filesystem::path root() const { return files_.path(); }
    // Host path of a device path.
    std::filesystem::path host(const std::string& devicePath) const;
    // Installs, as the executable at `devicePath`, a program that reports how
    // it was started (tests/programs/report_process).
    void installApplication(const std::string& devicePath) const;
    void writeFile(const std::string& devicePath, const std::string& content) const;
    // Whole content of a device file; empty when it does not exist.
    std::string readFile(const std::string& devicePath) const;
    bool exists(const std::string& devicePath) const;
    // The report of the last started application: "argc=1", "argv0=...",
    // "cwd=...", "fds=...", "environment=NAME,..." lines; empty while nothing
    // has been started.
    std::string startReport() const { return files_.read(reportName); }
    std::filesystem::path reportFile() const { return files_.host(reportName); }

private:
    static constexpr const char* reportName = "started.report";
    TempDeviceRoot files_;
};

// How the loader is started: which executable, a tool that runs it (such as
// strace with its options) or none, and variables ("NAME=value") added to the
// environment it inherits.
struct LoaderStart {
    std::string executable = KT7_LOADER_PATH;
    std::vector<std::string> wrapper;
    std::vector<std::string> environment;
};

class LoaderProcess {
public:
    LoaderProcess(const DeviceFolder& device, const std::vector<std::string>& arguments,
                  const LoaderStart& start = {});
    ~LoaderProcess();
    LoaderProcess(const LoaderProcess&) = delete;
    LoaderProcess& operator=(const LoaderProcess&) = delete;

    // Waits until the loader's window is mapped on the display.
    bool waitForWindow(std::chrono::milliseconds timeout = 10s);
    // Waits for the process to end; its exit code, or -1 on time-out or a signal.
    int waitForExit(std::chrono::milliseconds timeout = 10s);
    bool running();
    // Sends `signal` to the loader (not to the tool that runs it).
    void sendSignal(int signal);
    std::string standardError() const;
    // The first line of an AddressSanitizer, LeakSanitizer or
    // UndefinedBehaviorSanitizer report on the loader's stderr; empty when
    // there is none. The destructor fails the test when there is one.
    std::string sanitizerReport() const;

private:
    pid_t loaderPid();

    pid_t pid_ = -1;
    bool wrapped_ = false;
    int exitStatus_ = -1;
    std::filesystem::path stderrFile_;
};

// Real input through the XTest extension.
void pressKey(unsigned long keysym);
void tap(int x, int y);
// One pixel of the screen as 0xRRGGBB.
unsigned long screenPixel(int x, int y);
// Whether the screen shows the splash: its navy, where no overlay covers it.
// The loader's first frame; under emulation it comes seconds after the
// window maps, so timings of what the user sees start here.
bool splashOnScreen();
// Where splashOnScreen looks, and whether a pixel there (0xRRGGBB) is the
// splash's navy.
constexpr int splashProbeX = 700;
constexpr int splashProbeY = 100;
bool isSplashNavy(unsigned long pixel);

using testsupport::eventually;

}  // namespace e2e
