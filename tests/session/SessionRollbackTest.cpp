// session-client for real as the device runs it: the loader's READY=1 passed
// on to the service manager, and a release that fails before its first
// frame replaced at once by the kept loader.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "session/ReleaseStatus.h"
#include "tests/session/SessionRun.h"

namespace {

using namespace sessiontest;
using namespace std::chrono_literals;

// Stands in for systemd's notification socket: a datagram socket at a path.
// Descriptors that come with a message (BARRIER=1) are closed at once, as
// the manager closes them once it got there.
class ServiceSocket {
public:
    explicit ServiceSocket(const fs::path& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind the service socket");
    }
    ~ServiceSocket() { close(fd_); }

    // The next message, or "" when none comes within `timeout`.
    std::string receive(std::chrono::milliseconds timeout) {
        pollfd readable{fd_, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(timeout.count())) != 1) return {};
        char text[4096];
        iovec part{text, sizeof text};
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
        if (got < 0) return {};
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int passed;
                std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof passed);
                close(passed);
            }
        }
        return std::string(text, static_cast<std::size_t>(got));
    }
    // The first message that is not a barrier.
    std::string receiveNotice(std::chrono::milliseconds timeout) {
        for (;;) {
            const std::string message = receive(timeout);
            if (message != "BARRIER=1") return message;
        }
    }
    std::string variable() const { return "NOTIFY_SOCKET=" + path_.string(); }

private:
    fs::path path_;
    int fd_ = -1;
};

// A device's files: the installed loader, its release, the guard's folder
// and the service socket, in a folder of the test's own.
class Device : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kt7-rollback-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "guard");
        service_.emplace(root_ / "notify");
    }
    void TearDown() override {
        service_.reset();
        fs::remove_all(root_);
    }

    // A release is installed as dpkg installs it: a new file renamed over
    // the old one. The previous start's loader, killed but maybe not yet
    // gone, may still be running the old file, which cannot be written then
    // ("Text file busy").
    void install(const std::string& release) {
        const fs::path next = installed().string() + ".dpkg-new";
        fs::copy_file(standInPath, next, fs::copy_options::overwrite_existing);
        fs::rename(next, installed());
        writeRelease(release);
    }
    void installScript(const std::string& text, const std::string& release) {
        const fs::path next = installed().string() + ".dpkg-new";
        writeFile(next, text);
        fs::permissions(next, fs::perms::owner_all);
        fs::rename(next, installed());
        writeRelease(release);
    }
    // The stand-in, kept as the loader of `release` that reached its first frame.
    void keep(const std::string& release) {
        fs::copy_file(standInPath, root_ / "guard/kt7-loader");
        // Another build of the same program: a release of its own.
        std::ofstream(root_ / "guard/kt7-loader", std::ios::app) << "kept build";
        writeFile(root_ / "guard/status", "STATE=good\nINSTALLED_RELEASE=" + release + "\nRUNNING_RELEASE=" +
                                              release + "\nKEPT_RELEASE=" + release + "\n");
    }
    RunOptions options(const std::string& firstFrameLimit = "30") const {
        RunOptions run;
        run.loader = installed().string();
        run.environment = {service_->variable(), "KT7_SESSION_RELEASE_GUARD=" + (root_ / "guard").string(),
                           "KT7_SESSION_RELEASE_FILE=" + (root_ / "release").string(),
                           "KT7_SESSION_FIRST_FRAME_TIMEOUT=" + firstFrameLimit};
        return run;
    }
    session::ReleaseStatus status() const {
        return session::parseReleaseStatus(slurp(root_ / "guard/status"));
    }
    fs::path installed() const { return root_ / "kt7-loader"; }
    static void writeFile(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::trunc) << text;
    }
    void writeRelease(const std::string& release) { writeFile(root_ / "release", release + "\n"); }

    fs::path root_;
    std::optional<ServiceSocket> service_;
};

TEST_F(Device, TheLoadersFirstFrameReachesTheManagerAndKeepsItsRelease) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    install("1.0");
    SessionRun run({"0", "ready", "stay"}, options());
    EXPECT_EQ(service_->receiveNotice(10s), "READY=1\nSTATUS=running release 1.0");
    ASSERT_TRUE(run.waitForStart());
    // The loader spoke to the helper's own socket, never to the manager's.
    const std::string loaderSocket = slurp(run.folder() / "notify-socket");
    EXPECT_EQ(loaderSocket.rfind("@", 0), 0u) << loaderSocket;
    EXPECT_EQ(slurp(root_ / "guard/kt7-loader"), slurp(installed()));
    EXPECT_EQ(status().state, "good");
    EXPECT_EQ(status().keptRelease, "1.0");
}

struct BadRelease {
    const char* name;
    std::string program;  // the installed loader's text
    std::string reason;   // how its start failed, as the journal and the status say it
};

class BadReleases : public Device, public testing::WithParamInterface<BadRelease> {};

TEST_P(BadReleases, HandTheSessionToTheKeptLoaderInTheSameStart) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    if (!testsupport::spawnReportsExecFailures()) GTEST_SKIP() << testsupport::spawnUnderEmulation;
    keep("1.0");
    installScript(GetParam().program, "1.1");
    SessionRun run({"0", "ready", "stay"}, options("1"));
    const std::string rolledBack =
        "rolled back: running the kept release 1.0; release 1.1 failed: " + GetParam().reason;
    EXPECT_EQ(service_->receiveNotice(15s), "READY=1\nSTATUS=" + rolledBack);
    ASSERT_TRUE(run.waitForStart()) << run.standardError();
    EXPECT_NE(run.standardError().find("session-client: " + rolledBack + "\n"), std::string::npos)
        << run.standardError();
    EXPECT_EQ(status().state, "rolled-back");
    EXPECT_EQ(status().failedRelease, "1.1");
    EXPECT_EQ(status().runningRelease, "1.0");
    EXPECT_EQ(status().failedReason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    SessionClient, BadReleases,
    // The sanitizers' runtime, preloaded into every program of a sanitizer run,
    // would catch the crash and abort instead: the crash runs without it.
    testing::Values(BadRelease{"Crashes", "#!/bin/sh\nexec env -u LD_PRELOAD /bin/sh -c 'kill -SEGV $$'\n",
                               "killed by signal 11 (Segmentation fault) before its first frame"},
                    BadRelease{"Hangs", "#!/bin/sh\nexec sleep 600\n", "no first frame within 1 s"},
                    BadRelease{"EndsAtOnce", "#!/bin/sh\nexit 1\n",
                               "ended with exit code 1 before its first frame"},
                    BadRelease{"CannotBeExecuted",
                               std::string("\x7f"
                                           "ELF\x02\x01\x01",
                                           7) +
                                   std::string(57, '\0'),
                               "cannot be started: Exec format error"}),
    [](const testing::TestParamInfo<BadRelease>& info) { return std::string(info.param.name); });

TEST_F(Device, TheKeptLoaderRunsAtEveryLaterStartUntilANewReleaseComes) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0");
    installScript("#!/bin/sh\necho tried >>'" + (root_ / "tries").string() + "'\nexit 1\n", "1.1");
    for (int start = 0; start < 2; ++start) {
        SessionRun run({"0", "ready"}, options());
        EXPECT_EQ(run.waitForHelperExit(10s), 0) << run.standardError();
        EXPECT_NE(run.standardError().find("rolled back: running the kept release 1.0"), std::string::npos);
    }
    EXPECT_EQ(slurp(root_ / "tries"), "tried\n") << "the failed release was tried again";
    install("1.2");
    SessionRun run({"0", "ready", "stay"}, options());
    EXPECT_EQ(service_->receiveNotice(10s).substr(0, 8), "READY=1\n");
    while (!service_->receive(0ms).empty()) {
    }
    ASSERT_TRUE(run.waitForStart());
    EXPECT_TRUE(eventually([&] { return status().keptRelease == "1.2"; }, 5s))
        << slurp(root_ / "guard/status");
    EXPECT_EQ(status().state, "good");
}

TEST_F(Device, AMalformedFirstFrameLimitIsSaidOnceAndTheStartGoesOn) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0");
    int release = 1;
    // Each is refused with one line, never read in part (12x as 12 s); the
    // trial goes on and keeps its release.
    for (const std::string limit : {"soon", "-1", "12x", "3601"}) {
        SCOPED_TRACE(limit);
        const std::string name = "1." + std::to_string(release++);
        install(name);
        SessionRun run({"0", "ready", "stay"}, options(limit));
        EXPECT_EQ(service_->receiveNotice(10s), "READY=1\nSTATUS=running release " + name);
        ASSERT_TRUE(run.waitForStart());
        EXPECT_TRUE(eventually([&] { return status().keptRelease == name; }, 5s))
            << slurp(root_ / "guard/status");
        const std::string said = "session-client: KT7_SESSION_FIRST_FRAME_TIMEOUT=" + limit +
                                 " is not a number of seconds (0 to 3600); using 30\n";
        EXPECT_NE(run.standardError().find(said), std::string::npos) << run.standardError();
        EXPECT_EQ(run.standardError().find(said), run.standardError().rfind(said)) << run.standardError();
    }
}

TEST_F(Device, AnEndByTheLoadersOwnDecisionIsReadyAndNoFailure) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0");
    install("1.1");
    SessionRun run({"2"}, options());
    // The helper waits until the manager has read it (the barrier), then ends.
    EXPECT_EQ(service_->receiveNotice(10s).rfind("READY=1\n", 0), 0u);
    EXPECT_EQ(service_->receive(5s), "BARRIER=1");
    EXPECT_EQ(run.waitForHelperExit(2s), 2);
    EXPECT_EQ(status().failedRelease, "");
    EXPECT_EQ(status().state, "good");
}

TEST_F(Device, AnErrorBoxBeforeTheFirstFrameIsNeitherHungNorKept) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0");
    install("1.1");
    // The box waits for Enter far longer than the limit.
    SessionRun run({"3", "box", "stay"}, options("1"));
    EXPECT_EQ(service_->receiveNotice(10s),
              "READY=1\nSTATUS=trying release 1.1 (the kept release is 1.0); an error box is shown");
    ASSERT_TRUE(run.waitForStart());
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(run.helperRuns()) << run.standardError();
    kill(*run.pidOf("loader"), SIGTERM);
    EXPECT_EQ(run.waitForHelperExit(10s), 3);
    EXPECT_EQ(status().keptRelease, "1.0");
    EXPECT_EQ(status().failedRelease, "");
}

TEST_F(Device, AStopDuringATrialSaysNothingAboutTheRelease) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0");
    installScript("#!/bin/sh\nexec sleep 600\n", "1.1");
    SessionRun run({"0"}, options());
    // The trial runs: the helper is up and has started the script.
    ASSERT_TRUE(eventually(
        [&] {
            return fs::exists("/proc/" + std::to_string(run.helper()) + "/task/" +
                              std::to_string(run.helper()) + "/children") &&
                   !slurp("/proc/" + std::to_string(run.helper()) + "/task/" + std::to_string(run.helper()) +
                          "/children")
                        .empty();
        },
        5s));
    kill(run.helper(), SIGTERM);
    EXPECT_NE(run.waitForHelperExit(10s), -1);
    EXPECT_EQ(status().failedRelease, "");
    EXPECT_EQ(service_->receive(200ms), "");
}

}  // namespace
