// What the real loader writes on the device during a start, seen by strace:
// a start that finds everything as the last one left it writes nothing.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "LoaderProcess.h"

namespace e2e {
namespace {

const std::string mirta = "Mounted Volume\\Mirta\\PLV.exe";

// One system call of the trace, its unfinished and resumed halves joined.
struct Call {
    long pid;
    std::string name;
    std::string text;  // the whole call with its result
    long result;
};

std::vector<Call> readTrace(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<Call> calls;
    std::map<long, std::string> unfinished;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long pid = 0;
        if (!(fields >> pid)) continue;
        std::string rest;
        std::getline(fields >> std::ws, rest);
        const std::string unfinishedMark = " <unfinished ...>";
        if (rest.size() > unfinishedMark.size() &&
            rest.compare(rest.size() - unfinishedMark.size(), unfinishedMark.size(), unfinishedMark) == 0) {
            unfinished[pid] = rest.substr(0, rest.size() - unfinishedMark.size());
            continue;
        }
        if (rest.rfind("<... ", 0) == 0) {
            const std::size_t resumed = rest.find(" resumed>");
            if (resumed == std::string::npos) continue;
            rest = unfinished[pid] + rest.substr(resumed + 9);
            unfinished.erase(pid);
        }
        const std::size_t open = rest.find('(');
        const std::size_t equals = rest.rfind(" = ");
        if (open == std::string::npos || equals == std::string::npos) continue;  // signals, exits
        calls.push_back(
            Call{pid, rest.substr(0, open), rest, std::strtol(rest.c_str() + equals + 3, nullptr, 10)});
    }
    return calls;
}

struct DeviceWrites {
    int syncs = 0;
    int renames = 0;
    int creations = 0;  // files, folders and links made
    int writes = 0;
    int removals = 0;
    bool umaskAfterThreads = false;
    bool threadBeforeFirstCreation = false;
    bool applicationStarted = false;
};

bool any(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names) {
        if (name == candidate) return true;
    }
    return false;
}

// Counts the loader's own calls that change something under the device root;
// the started application's calls and anything outside the root (the X
// server's socket, the driver's caches) are not the loader writing on the
// device.
DeviceWrites countDeviceWrites(const std::vector<Call>& calls, const std::string& loader,
                               const std::string& root, const std::string& application) {
    std::set<long> others;
    for (const Call& call : calls) {
        if (call.name == "execve" && call.text.find("execve(\"" + loader + "\"") == std::string::npos)
            others.insert(call.pid);
    }
    DeviceWrites counts;
    bool threadMade = false;
    bool created = false;
    for (const Call& call : calls) {
        if (call.name == "execve" && call.text.find("\"" + application + "\"") != std::string::npos &&
            call.result == 0) {
            counts.applicationStarted = true;
        }
        if (others.count(call.pid) != 0) continue;
        if (any(call.name, {"clone", "clone3"}) && call.text.find("CLONE_THREAD") != std::string::npos)
            threadMade = true;
        if (call.name == "umask" && threadMade) counts.umaskAfterThreads = true;
        const bool onDevice = call.text.find("\"" + root + "/") != std::string::npos ||
                              call.text.find("<" + root + "/") != std::string::npos ||
                              call.text.find("<" + root + ">") != std::string::npos;
        if (!onDevice) continue;
        const bool succeeded = call.result >= 0;
        bool creation = false;
        if (any(call.name, {"fsync", "fdatasync", "syncfs"})) ++counts.syncs;
        if (any(call.name, {"rename", "renameat", "renameat2"})) ++counts.renames;
        if (any(call.name, {"open", "openat", "creat"}) && succeeded &&
            (call.text.find("O_CREAT") != std::string::npos ||
             call.text.find("O_TMPFILE") != std::string::npos || call.name == "creat")) {
            creation = true;
        }
        if (any(call.name,
                {"mkdir", "mkdirat", "link", "linkat", "symlink", "symlinkat", "mknod", "mknodat"}) &&
            succeeded) {
            creation = true;
        }
        if (creation) {
            ++counts.creations;
            if (!created) counts.threadBeforeFirstCreation = threadMade;
            created = true;
        }
        if (any(call.name, {"write", "pwrite64", "writev", "pwritev", "pwritev2"})) ++counts.writes;
        if (any(call.name, {"unlink", "unlinkat", "rmdir"})) ++counts.removals;
    }
    return counts;
}

class SteadyBoot : public ::testing::Test {
protected:
    void SetUp() override {
        device.installApplication("Mounted Volume\\Release\\QM.exe");
        device.installApplication(mirta);
        device.writeFile("\\Mounted Volume\\ZuzEriz\\KT7\\GeoShiftLib.dll", std::string(300000, 'L'));
        device.writeFile("\\Mounted Volume\\ZuzEriz\\KT7\\GeoShift.exe", "program");
        device.writeFile("config.txt", mirta);
    }

    // One start through the chooser: Enter takes the stored choice.
    DeviceWrites tracedStart(const std::string& name) {
        const std::filesystem::path trace =
            device.root().parent_path() / (device.root().filename().string() + name);
        // Under the sanitizer build, the libraries preloaded for the loader
        // are not strace's, and the leak checker cannot stop the threads of a
        // process that strace already traces; its other checks stay on.
        const char* preload = std::getenv("LD_PRELOAD");
        const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
        const std::string loaderPreload = std::string("LD_PRELOAD=") + (preload != nullptr ? preload : "");
        const std::string withoutLeakCheck = std::string("ASAN_OPTIONS=") +
                                             (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                                             ":detect_leaks=0";
        const std::string traced =
            "trace=?open,openat,?creat,?mkdir,mkdirat,?link,linkat,?symlink,symlinkat,?mknod,mknodat,"
            "?rename,renameat,renameat2,?unlink,unlinkat,?rmdir,fsync,fdatasync,syncfs,write,"
            "pwrite64,writev,pwritev,pwritev2,execve,umask,clone,?clone3,?fork,?vfork";
        LoaderStart start;
        start.wrapper = {"env",         "-u", "LD_PRELOAD",     "strace", "-f",           "-y", "-qq", "-E",
                         loaderPreload, "-E", withoutLeakCheck, "-o",     trace.string(), "-e", traced};
        std::filesystem::remove(device.reportFile());
        {
            LoaderProcess loader(device, {"-menu"}, start);
            EXPECT_TRUE(loader.waitForWindow(30s)) << loader.standardError();
            std::this_thread::sleep_for(500ms);
            pressKey(XK_Return);
            EXPECT_TRUE(eventually([&] { return !device.startReport().empty(); }, 30s))
                << loader.standardError();
            loader.sendSignal(SIGTERM);
            EXPECT_EQ(loader.waitForExit(30s), 0) << loader.standardError();
        }
        const std::vector<Call> calls = readTrace(trace);
        std::filesystem::remove(trace);
        EXPECT_GT(calls.size(), 10u) << "strace wrote no trace";
        return countDeviceWrites(calls, KT7_LOADER_PATH, device.root().string(), device.host(mirta).string());
    }

    DeviceFolder device;
};

TEST_F(SteadyBoot, TheSecondOfTwoSameStartsMakesNoSyncRenameOrFile) {
    const DeviceWrites first = tracedStart(".first.trace");
    EXPECT_TRUE(first.applicationStarted);
    // Four support copies and two shortcuts are made: the counting sees them.
    EXPECT_GE(first.syncs, 6);
    EXPECT_GE(first.creations, 6);
    EXPECT_GT(first.writes, 0);
    // Files are made while the driver's threads run; the creation mask is
    // never changed for the whole process then.
    EXPECT_TRUE(first.threadBeforeFirstCreation);
    EXPECT_FALSE(first.umaskAfterThreads);
    EXPECT_EQ(device.readFile("config.txt"), mirta);

    const DeviceWrites second = tracedStart(".second.trace");
    EXPECT_TRUE(second.applicationStarted);
    EXPECT_EQ(second.syncs, 0);
    EXPECT_EQ(second.renames, 0);
    EXPECT_EQ(second.creations, 0);
    EXPECT_EQ(second.writes, 0);
    EXPECT_EQ(second.removals, 0);
    EXPECT_FALSE(second.umaskAfterThreads);
    EXPECT_EQ(device.readFile("config.txt"), mirta);
    EXPECT_EQ(device.readFile("Mounted Volume\\Mirta\\GeoShiftLib.dll"), std::string(300000, 'L'));
}

}  // namespace
}  // namespace e2e
