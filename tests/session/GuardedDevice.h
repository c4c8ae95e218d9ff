// A device's files for session-client run for real as the device runs it:
// the installed loader and its release, the release guard's folder and the
// service manager's notification socket, in a folder of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "session/guard/ReleaseStatus.h"
#include "tests/session/SessionRun.h"

namespace sessiontest {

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
    // The next READY=1, after any status lines.
    std::string receiveReady(std::chrono::milliseconds timeout) {
        for (;;) {
            const std::string message = receiveNotice(timeout);
            if (message.empty() || message.rfind("READY=1\n", 0) == 0) return message;
        }
    }
    // Reads what is left, as the manager does: unread, a dozen messages fill
    // the socket (net.unix.max_dgram_qlen) and the next send waits.
    void drain() {
        while (!receive(0ms).empty()) {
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

    // Each installs as dpkg does: the new file beside the old one, renamed
    // over it, so a loader still running the old file (a SIGKILL is not
    // instant) keeps its own and the write never meets "Text file busy".
    void install(const std::string& release) {
        placeFile(installed(), slurp(standInPath));
        writeRelease(release);
    }
    void installScript(const std::string& text, const std::string& release) {
        placeFile(installed(), text);
        writeRelease(release);
    }
    // A build of the stand-in of its own for `release`, which runs `words`
    // (the exit code first) and writes its release to the run's "runs"
    // when it starts; its bytes.
    static std::string build(const std::string& release, const std::string& words) {
        return slurp(standInPath) + "\n#kt7-stand-in " + release + ": " + words + "\n";
    }
    std::string installBuild(const std::string& release, const std::string& words) {
        const std::string program = build(release, words);
        placeFile(installed(), program);
        writeRelease(release);
        return program;
    }
    // The stand-in, kept as the loader of `release` that proved itself; with
    // `words`, a build of its own that runs them.
    void keep(const std::string& release, const std::string& words = "") {
        // Another build of the same program: a release of its own.
        const std::string program = words.empty() ? slurp(standInPath) + "kept build" : build(release, words);
        placeFile(root_ / "guard/kt7-loader", program);
        writeFile(root_ / "guard/status", "STATE=good\nINSTALLED_RELEASE=" + release +
                                              "\nRUNNING_RELEASE=" + release + "\nKEPT_RELEASE=" + release +
                                              "\nKEPT_IDENTITY=" + session::contentIdentity(program) + "\n");
    }
    RunOptions options(const std::string& firstFrameLimit = "30", const std::string& hangLimit = "20") const {
        RunOptions run;
        run.loader = installed().string();
        run.environment = {service_->variable(), "KT7_SESSION_RELEASE_GUARD=" + (root_ / "guard").string(),
                           "KT7_SESSION_RELEASE_FILE=" + (root_ / "release").string(),
                           "KT7_SESSION_FIRST_FRAME_TIMEOUT=" + firstFrameLimit,
                           "KT7_SESSION_HANG_TIMEOUT=" + hangLimit};
        return run;
    }
    session::ReleaseStatus status() const {
        return session::parseReleaseStatus(slurp(root_ / "guard/status"));
    }
    fs::path installed() const { return root_ / "kt7-loader"; }
    static void writeFile(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::trunc) << text;
    }
    static void placeFile(const fs::path& path, const std::string& content) {
        const fs::path beside = path.string() + ".dpkg-new";
        std::ofstream(beside, std::ios::binary | std::ios::trunc) << content;
        fs::permissions(beside, fs::perms::owner_all);
        fs::rename(beside, path);
    }
    void writeRelease(const std::string& release) { writeFile(root_ / "release", release + "\n"); }
    std::string kept() const { return slurp(root_ / "guard/kt7-loader"); }
    fs::path root_;
    std::optional<ServiceSocket> service_;
};

}  // namespace sessiontest
