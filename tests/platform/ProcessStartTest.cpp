// CreateProcessW starts a real program: tests/programs/report_process, copied
// into the device root, which writes down what it was given.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildPaths.h"
#include "platform/testing/testing.h"
#include "platform/win32.h"
#include "tests/support/NotifyReceiver.h"
#include "tests/support/ProcessProbes.h"
#include "tests/support/SystemCallFaults.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts a real helper program through CreateProcessW and checks what it inherits, that it is
// collected after it ends, which error a hopeless start gives, and when the supervisor hears of a
// start. The program finds the report path in its environment, so SetUp has to set it before a
// test starts anything. It runs on after CreateProcessW returns, so the tests learn its findings
// by polling for the report file. A missing report is evidence too, namely that nothing ran.
class ProcessStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        reportFile = root.host("report.txt");
        ::setenv("KT7_REPORT_FILE", reportFile.c_str(), 1);
        root.makeFolder("Apps");
        fs::copy_file(fs::path(KT7_TEST_BINARY_DIR) / "report_process", root.host("Apps/report.exe"));
    }
    void TearDown() override {
        ::unsetenv("KT7_REPORT_FILE");
        platform::testing::reset();
    }

    // The report as key=value pairs; empty when none came within 10 s.
    std::map<std::string, std::string> waitForReport() const {
        std::map<std::string, std::string> report;
        for (auto waited = 0ms; waited < 10s && !fs::exists(reportFile); waited += 10ms) {
            std::this_thread::sleep_for(10ms);
        }
        std::ifstream in(reportFile);
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t equals = line.find('=');
            // For "argc=1" equals is 4, which gives the key "argc" and the value "1". A line
            // without '=' gives npos, and npos + 1 wraps to 0, so the whole line becomes both key
            // and value.
            report[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return report;
    }

    // The kernel keeps the /proc entry of a process until its parent has waited for it, so a
    // finished but uncollected one still counts here.
    static bool isZombieOrAlive(DWORD pid) { return fs::exists("/proc/" + std::to_string(pid)); }

    TempDeviceRoot root;
    std::string reportFile;
};

TEST_F(ProcessStartTest, TheProgramGetsNoArgumentsTheLoadersFolderAndOnlyTheStandardDescriptors) {
    // A descriptor of ours that would be inherited unless the start closes it,
    // a signal ignored and one blocked here.
    std::FILE* ours = std::fopen("/dev/null", "r");
    ASSERT_NE(ours, nullptr);
    // Ignored and blocked signals both survive an exec, so the program would begin with the two
    // set here unless the start resets them.
    const auto previousHandler = std::signal(SIGUSR1, SIG_IGN);
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(u"\\Apps\\report.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process);
    // Put back before the next assertion, or a failed start would leave the changed signals to the
    // tests after it.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    std::signal(SIGUSR1, previousHandler);
    std::fclose(ours);
    ASSERT_TRUE(started) << GetLastError();
    EXPECT_NE(process.dwProcessId, 0u);

    auto report = waitForReport();
    ASSERT_FALSE(report.empty()) << "the program did not report";
    EXPECT_EQ(report["argc"], "1");
    EXPECT_EQ(report["argv0"], root.host("Apps/report.exe"));
    EXPECT_EQ(report["cwd"], fs::current_path().string());
    EXPECT_EQ(report["fds"], "0,1,2");
    // Signals 32 and 33 belong to the C library, which keeps them to itself.
    const std::uint64_t libraryOwn = 3ull << 31;
    // Bit n - 1 stands for signal n, so 3 shifted left by 31 sets bits 31 and 32, which are
    // signals 32 and 33. An inherited SIGUSR2, 12 on most Linux machines, would show as 0x800.
    EXPECT_EQ(std::stoull(report["blocked"], nullptr, 16) & ~libraryOwn, 0u) << report["blocked"];
    EXPECT_EQ(std::stoull(report["ignored"], nullptr, 16) & ~libraryOwn, 0u) << report["ignored"];

    EXPECT_TRUE(CloseHandle(process.hProcess));
    EXPECT_TRUE(CloseHandle(process.hThread));
    EXPECT_FALSE(CloseHandle(process.hThread));
}

TEST_F(ProcessStartTest, AFinishedProgramLeavesNoZombie) {
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(u"Apps\\report.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               nullptr, &process));
    ASSERT_FALSE(waitForReport().empty());
    auto waited = 0ms;
    // The report may come before the program has ended, so its /proc entry gets time to go. The
    // test closes neither handle first: collecting must not depend on that.
    while (isZombieOrAlive(process.dwProcessId) && waited < 10s) {
        std::this_thread::sleep_for(10ms);
        waited += 10ms;
    }
    EXPECT_FALSE(isZombieOrAlive(process.dwProcessId))
        << "process " << process.dwProcessId << " was not collected";
}

TEST_F(ProcessStartTest, AProgramThatCannotRunIsNotStarted) {
    if (!testsupport::spawnReportsExecFailures()) GTEST_SKIP() << testsupport::spawnUnderEmulation;
    fs::permissions(root.host("Apps/report.exe"), fs::perms::owner_read | fs::perms::group_read,
                    fs::perm_options::replace);
    // This file may be executed, so its start fails on the content; report.exe now lacks every
    // execute bit and fails on the permission.
    root.write("Apps/text.exe", "not a program");
    fs::permissions(root.host("Apps/text.exe"), fs::perms::owner_all, fs::perm_options::replace);
    struct Case {
        std::u16string path;
        DWORD error;
    };
    for (const Case& c :
         {Case{u"\\Apps\\report.exe", ERROR_ACCESS_DENIED},
          Case{u"\\Apps\\missing.exe", ERROR_FILE_NOT_FOUND}, Case{u"\\Apps", ERROR_ACCESS_DENIED},
          Case{u"\\Apps\\text.exe", ERROR_BAD_EXE_FORMAT}}) {
        PROCESS_INFORMATION process{};
        EXPECT_FALSE(CreateProcessW(c.path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                    nullptr, &process));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A program started by mistake would need a moment to write its report, so the check for the
    // file waits first.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(reportFile));
}

struct NoticeCase {
    const char* name;
    std::u16string path;
    bool refused;  // CreateProcessW fails before it starts anything
    std::vector<std::string> datagrams;
};

// ProcessStartTest already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class ApplicationStartedNotice : public ProcessStartTest, public ::testing::WithParamInterface<NoticeCase> {};

// The supervisor counts the loader's work as done when it hears of the
// start: only a program that runs may say so, and only once.
TEST_P(ApplicationStartedNotice, ComesOnceForAProgramThatRunsAndNeverForAFailedStart) {
    const NoticeCase& c = GetParam();
    // No notice expected and no refusal means that the start fails in exec, as for missingProgram;
    // the other two cases do not depend on such failures being reported.
    const bool needsExecFailures = c.datagrams.empty() && !c.refused;
    if (needsExecFailures && !testsupport::spawnReportsExecFailures()) {
        GTEST_SKIP() << testsupport::spawnUnderEmulation;
    }
    testsupport::NotifyReceiver supervisor(testsupport::NotifyReceiver::uniqueAbstractName());
    ASSERT_TRUE(supervisor.bound());
    platform::testing::signalStartsTo(supervisor.name());
    if (c.refused) kt7test::failCall<&platform::Win32Calls::CreateProcessW>();

    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(c.path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        nullptr, &process);
    EXPECT_EQ(started != FALSE, !c.datagrams.empty());
    // Read straight after the call, so the notice must be in the queue by the time CreateProcessW
    // returns.
    EXPECT_EQ(supervisor.pending(), c.datagrams);
    // Nothing more once the program has run.
    if (started) {
        EXPECT_FALSE(waitForReport().empty());
        EXPECT_EQ(supervisor.pending(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ApplicationStartedNotice,
    ::testing::Values(NoticeCase{"started", u"\\Apps\\report.exe", false, {"KT7_APPLICATION_STARTED=1"}},
                      NoticeCase{"missingProgram", u"\\Apps\\missing.exe", false, {}},
                      NoticeCase{"refusedStart", u"\\Apps\\report.exe", true, {}}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

}  // namespace
