// session-client for real as the device runs it: the loader's READY=1 passed
// on to the service manager, and a release that fails before its first
// frame replaced at once by the kept loader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/session/GuardedDevice.h"

namespace {

using namespace sessiontest;
using namespace std::chrono_literals;

TEST_F(Device, TheLoadersFirstFrameReachesTheManagerFromTheLoadersOwnSocket) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    install("1.0");
    SessionRun run({"0", "ready", "stay"}, options());
    // The guard's folder is empty: the device's first release is kept before it runs.
    EXPECT_EQ(service_->receiveNotice(10s), "READY=1\nSTATUS=running release 1.0");
    ASSERT_TRUE(run.waitForStart());
    // The loader spoke to the helper's own socket, never to the manager's.
    const std::string loaderSocket = slurp(run.folder() / "notify-socket");
    EXPECT_EQ(loaderSocket.rfind("@", 0), 0u) << loaderSocket;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*run.pidOf("loader")) + "/exe"),
              root_ / "guard/kt7-loader");
    EXPECT_EQ(kept(), slurp(installed()));
    EXPECT_EQ(status().state, "good");
    EXPECT_EQ(status().keptRelease, "1.0");
    EXPECT_NE(
        run.standardError().find(
            "session-client: release 1.0 is the device's first: it is the kept release from this start on\n"),
        std::string::npos)
        << run.standardError();
}

struct BadRelease {
    const char* name;
    std::string program;  // the installed loader's text
    std::string reason;   // how its start failed, as the journal and the status say it
};

class BadReleases : public Device, public testing::WithParamInterface<BadRelease> {};

TEST_P(BadReleases, HandTheSessionToTheKeptLoaderInTheSameStart) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0");
    installScript(GetParam().program, "1.1");
    SessionRun run({"0", "ready", "stay"}, options("1"));
    const std::string rolledBack =
        "rolled back: running the kept release 1.0; release 1.1 failed (1 of 3 trials): " + GetParam().reason;
    EXPECT_EQ(service_->receiveReady(15s), "READY=1\nSTATUS=" + rolledBack);
    ASSERT_TRUE(run.waitForStart()) << run.standardError();
    EXPECT_NE(run.standardError().find("session-client: " + rolledBack +
                                       "\nsession-client: the kept release 1.0 shows its first frame\n"),
              std::string::npos)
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
    testing::Values(
        BadRelease{"Crashes", "#!/bin/sh\nexec env -u LD_PRELOAD /bin/sh -c 'kill -SEGV $$'\n",
                   "killed by signal 11 (Segmentation fault) before its first frame"},
        BadRelease{"Hangs", "#!/bin/sh\nexec sleep 600\n", "no first frame within 1 s"},
        BadRelease{"EndsAtOnce", "#!/bin/sh\nexit 1\n", "ended with exit code 1 before its first frame"},
        // A good loader's own codes, where the kept loader starts an application.
        BadRelease{"EndsAtOnceWith0", "#!/bin/sh\nexit 0\n", "ended with exit code 0 before its first frame"},
        BadRelease{"EndsAtOnceWith2", "#!/bin/sh\nexit 2\n",
                   "ended with exit code 2 (nothing installed) before its first frame"},
        BadRelease{"EndsAtOnceWith64", "#!/bin/sh\nexit 64\n",
                   "ended with exit code 64 (bad options) before its first frame"},
        BadRelease{"CannotBeExecuted",
                   std::string("\x7f"
                               "ELF\x02\x01\x01",
                               7) +
                       std::string(57, '\0'),
                   "cannot be started: Exec format error"}),
    [](const testing::TestParamInfo<BadRelease>& info) { return std::string(info.param.name); });

TEST_F(Device, AMalformedLimitIsSaidOnceAndTheStartGoesOn) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0");
    int release = 1;
    // Each is refused with one line, never read in part (12x as 12 s); the
    // trial goes on and proves its release. A first-frame limit above 50 s
    // or of none would let the manager end a start before the kept loader
    // could take over.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"KT7_SESSION_FIRST_FRAME_TIMEOUT=%s is not a number of seconds (1 to 50); using 30\n",
         {"soon", "-1", "12x", "0", "51", "3600"}},
        {"KT7_SESSION_HANG_TIMEOUT=%s is not a number of seconds (2 to 300); using 20\n", {"1", "301", "2s"}},
    };
    for (const auto& [text, limits] : cases) {
        for (const std::string& limit : limits) {
            SCOPED_TRACE(limit);
            const std::string name = "1." + std::to_string(release++);
            installBuild(name, "0 ready ping started");
            const bool hang = std::string(text).find("HANG") != std::string::npos;
            SessionRun run({"0"}, hang ? options("30", limit) : options(limit));
            EXPECT_EQ(run.waitForHelperExit(10s), 0) << run.standardError();
            EXPECT_EQ(status().keptRelease, name) << slurp(root_ / "guard/status");
            char said[200];
            std::snprintf(said, sizeof said, text, limit.c_str());
            const std::string line = "session-client: " + std::string(said);
            EXPECT_NE(run.standardError().find(line), std::string::npos) << run.standardError();
            EXPECT_EQ(run.standardError().find(line), run.standardError().rfind(line)) << run.standardError();
            service_->drain();
        }
    }
}

// Both loaders give the same code of their own on this device: nothing
// installed, or options neither takes. That is the device's state.
class OwnCodes : public Device, public testing::WithParamInterface<int> {};

TEST_P(OwnCodes, WhenTheKeptLoaderEndsAsTheTrialDidTheEndIsTheDevicesAndTheReleaseIsNotBlamed) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    const std::string code = std::to_string(GetParam());
    const std::string meaning = GetParam() == 2 ? " (nothing installed)" : " (bad options)";
    keep("1.0", code);
    installBuild("1.1", code);
    SessionRun run({"0"}, options());
    const std::string fault = "the kept release 1.0 ends the same way: ended with exit code " + code +
                              meaning + " before its first frame";
    // The start is over: the manager hears why, and the helper waits until it has read it (the barrier).
    EXPECT_EQ(service_->receiveReady(10s), "READY=1\nSTATUS=release 1.1 is not blamed: " + fault);
    EXPECT_EQ(service_->receive(5s), "BARRIER=1");
    EXPECT_EQ(run.waitForHelperExit(2s), GetParam()) << run.standardError();
    EXPECT_EQ(slurp(run.folder() / "runs"), "1.1\n1.0\n");
    EXPECT_NE(
        run.standardError().find("session-client: " + fault +
                                 "; the device's state, not release 1.1's fault: it gets another trial\n"),
        std::string::npos)
        << run.standardError();
    EXPECT_EQ(status().failedRelease, "");
    EXPECT_EQ(status().state, "trial");
    EXPECT_EQ(status().trialsLeft, "3");
    EXPECT_EQ(status().deviceFault, fault);
    EXPECT_EQ(status().keptRelease, "1.0");
}

INSTANTIATE_TEST_SUITE_P(SessionClient, OwnCodes, testing::Values(2, 64));

TEST_F(Device, WhenTheKeptLoaderShowsAnErrorBoxTooItsBoxStaysAndTheReleaseIsNotBlamed) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0", "3 box stay");
    installBuild("1.1", "3 box stay");
    // The box waits for Enter far longer than the limit.
    SessionRun run({"3"}, options("1"));
    ASSERT_TRUE(eventually([&] { return slurp(run.folder() / "runs") == "1.1\n1.0\n"; }, 15s))
        << slurp(run.folder() / "runs") << run.standardError();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(run.helperRuns()) << run.standardError();
    EXPECT_EQ(slurp(run.folder() / "runs"), "1.1\n1.0\n");
    EXPECT_EQ(status().failedRelease, "") << slurp(root_ / "guard/status");
    EXPECT_EQ(status().failedTrials, "") << slurp(root_ / "guard/status");
    kill(*run.pidOf("loader"), SIGTERM);
    // The manager reads the end's READY=1 and lets its barrier go.
    EXPECT_TRUE(eventually(
        [&] {
            service_->drain();
            return !run.helperRuns();
        },
        10s));
    EXPECT_EQ(run.waitForHelperExit(1s), 3);
    EXPECT_EQ(status().keptRelease, "1.0");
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

// Releases whose first frame came, and which fail before they have started
// the application.
struct FailedTrial {
    const char* name;
    std::string words;   // the release's stand-in
    std::string reason;  // as the journal and the status say it
};

class TrialsThatFailAfterTheirFirstFrame : public Device, public testing::WithParamInterface<FailedTrial> {};

TEST_P(TrialsThatFailAfterTheirFirstFrame, HandTheSessionToTheKeptLoaderInTheSameStart) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0", "0 ready ping stay");
    const std::string keptBefore = kept();
    installBuild("1.1", GetParam().words);
    SessionRun run({"0"}, options("5", "2"));
    ASSERT_TRUE(eventually([&] { return slurp(run.folder() / "runs") == "1.1\n1.0\n"; }, 15s))
        << slurp(run.folder() / "runs") << run.standardError();
    const std::string rolledBack =
        "rolled back: running the kept release 1.0; release 1.1 failed (1 of 3 trials): " + GetParam().reason;
    EXPECT_TRUE(eventually([&] { return run.standardError().find(rolledBack) != std::string::npos; }, 5s))
        << run.standardError();
    EXPECT_TRUE(run.helperRuns());
    EXPECT_EQ(kept(), keptBefore) << "the failed release was kept";
    EXPECT_EQ(status().state, "rolled-back");
    EXPECT_EQ(status().failedRelease, "1.1");
    EXPECT_EQ(status().failedReason, GetParam().reason);
    EXPECT_EQ(status().failedTrials, "1");
    EXPECT_EQ(status().keptRelease, "1.0");
}

INSTANTIATE_TEST_SUITE_P(
    SessionClient, TrialsThatFailAfterTheirFirstFrame,
    testing::Values(FailedTrial{"CrashesAfterItsSplash", "0 ready ping wait=500 crash",
                                "killed by signal 11 (Segmentation fault) after its first frame"},
                    FailedTrial{"StopsAnswering", "0 ready ping wait=300 hang",
                                "stopped answering for 2 s after its first frame"},
                    FailedTrial{"ShowsAnErrorBox", "3 ready ping box stay", "showed an error box"},
                    FailedTrial{"EndsWithAnError", "1 ready ping wait=300",
                                "ended with exit code 1 after its first frame"}),
    [](const testing::TestParamInfo<FailedTrial>& info) { return std::string(info.param.name); });

// Releases that fail while their splash stays in front of the application they started.
struct LateFailure {
    const char* name;
    std::string words;   // the release's stand-in
    std::string reason;  // as the journal and the status say it
    int exitCode;        // the helper's, once the application has ended
};

class TrialsThatFailAfterStartingTheApplication : public Device,
                                                  public testing::WithParamInterface<LateFailure> {};

TEST_P(TrialsThatFailAfterStartingTheApplication, LeaveItRunningAndTheNextStartRunsTheKeptLoader) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0", "0 ready ping stay");
    installBuild("1.1", GetParam().words);
    {
        SessionRun run({"0"}, options("5", "2"));
        ASSERT_TRUE(eventually([&] { return status().failedRelease == "1.1"; }, 10s)) << run.standardError();
        EXPECT_EQ(status().failedReason, GetParam().reason);
        EXPECT_EQ(status().keptNext, "1");
        const pid_t loader = *run.pidOf("loader");
        EXPECT_TRUE(eventually([&] { return !processRuns(loader); }, 5s));
        // The application goes on, and the kept loader does not start it a second time.
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(run.helperRuns());
        EXPECT_EQ(slurp(run.folder() / "runs"), "1.1\n");
        const auto application = run.pidOf("child");
        ASSERT_TRUE(application && processRuns(*application));
        kill(*application, SIGTERM);
        EXPECT_EQ(run.waitForHelperExit(10s), GetParam().exitCode);
    }
    for (const std::string expected : {"1.0\n", "1.1\n"}) {
        service_->drain();
        SessionRun next({"0"}, options("5", "2"));
        // Its applications, if any, have written their pids: the run's end finds them.
        ASSERT_TRUE(next.waitForStart());
        EXPECT_EQ(slurp(next.folder() / "runs"), expected)
            << "the kept loader's start, then the second trial";
    }
}

INSTANTIATE_TEST_SUITE_P(
    SessionClient, TrialsThatFailAfterStartingTheApplication,
    testing::Values(LateFailure{"Crashes", "0 ready ping child started wait=500 crash",
                                "killed by signal 11 (Segmentation fault) after it started the application",
                                128 + SIGSEGV},
                    LateFailure{"StopsAnswering", "0 ready ping child started wait=300 hang",
                                "stopped answering for 2 s after it started the application", 128 + SIGKILL},
                    // Its 64 would keep the unit from the start the kept loader is owed.
                    LateFailure{"EndsWithBadOptions", "64 ready ping child started wait=300",
                                "ended with exit code 64 (bad options) after it started the application", 1}),
    [](const testing::TestParamInfo<LateFailure>& info) { return std::string(info.param.name); });

TEST_F(Device, AReleaseIsKeptOnlyOnceItHasDoneTheWholeJobAndEndedWell) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0", "0 ready ping stay");
    const std::string keptBefore = kept();
    const std::string release = installBuild("1.1", "0 ready ping child started wait=1000");
    SessionRun run({"0"}, options("5", "2"));
    EXPECT_EQ(service_->receiveNotice(10s), "READY=1\nSTATUS=trying release 1.1 (the kept release is 1.0)");
    ASSERT_TRUE(eventually([&] { return run.pidOf("child").has_value(); }, 5s));
    // Its first frame and its application prove nothing yet.
    EXPECT_EQ(kept(), keptBefore);
    EXPECT_EQ(status().keptRelease, "1.0");
    const pid_t loader = *run.pidOf("loader");
    ASSERT_TRUE(eventually([&] { return !processRuns(loader); }, 5s));
    // The copy is renamed first, then the status is written.
    EXPECT_TRUE(eventually([&] { return kept() == release && status().keptRelease == "1.1"; }, 5s));
    EXPECT_EQ(status().state, "good");
    EXPECT_EQ(status().failedTrials, "");
    EXPECT_FALSE(fs::exists(root_ / "guard/candidate/kt7-loader"));
    EXPECT_TRUE(run.helperRuns()) << "the session ended with the loader";
    kill(*run.pidOf("child"), SIGTERM);
    EXPECT_EQ(run.waitForHelperExit(10s), 0);
}

// A loader that says its last words and ends at once may be reaped before
// they are read: they were said before its end, and count as such.
TEST_F(Device, TheWordsOfALoaderThatHasEndedCountWhenTheyAreReadAfterItsEnd) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0", "0 ready ping stay");
    const std::string release = installBuild("1.1", "0 wait=500 ready ping child started");
    SessionRun run({"0"}, options("5", "2"));
    ASSERT_TRUE(run.waitForStart());
    // The helper sleeps through the words and the end, and finds both at once.
    kill(run.helper(), SIGSTOP);
    const pid_t loader = *run.pidOf("loader");
    ASSERT_TRUE(eventually([&] { return run.pidOf("child").has_value() && !processRuns(loader); }, 5s));
    kill(run.helper(), SIGCONT);
    EXPECT_TRUE(eventually([&] { return kept() == release && status().keptRelease == "1.1"; }, 5s))
        << slurp(root_ / "guard/status") << run.standardError();
    EXPECT_EQ(status().failedTrials, "");
    kill(*run.pidOf("child"), SIGTERM);
    EXPECT_EQ(run.waitForHelperExit(10s), 0);
}

// The loader ends with 0 also when its start of the application failed.
TEST_F(Device, AReleaseThatEndsWellWithoutStartingTheApplicationIsTriedAgainstTheKeptLoader) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0", "0 ready");
    const std::string keptBefore = kept();
    installBuild("1.1", "0 ready ping");
    for (int start = 0; start < 2; ++start) {
        SessionRun run({"0"}, options("5", "2"));
        EXPECT_EQ(run.waitForHelperExit(10s), 0) << run.standardError();
        EXPECT_EQ(slurp(run.folder() / "runs"), "1.1\n1.0\n");
        service_->drain();
    }
    // The kept loader ends the same way here: the release keeps its trials.
    EXPECT_EQ(kept(), keptBefore);
    EXPECT_EQ(status().keptRelease, "1.0");
    EXPECT_EQ(status().failedRelease, "");
    EXPECT_EQ(status().trialsLeft, "3");
    EXPECT_EQ(status().deviceFault,
              "the kept release 1.0 ends the same way: ended with exit code 0 after its first frame");
}

TEST_F(Device, AFailedReleaseGetsThreeTrialsAndThenWaitsForAnother) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    // The kept loader does the job where the release fails.
    keep("1.0", "0 ready ping started");
    installBuild("1.1", "1 ready");
    for (const std::string expected : {"1.1\n1.0\n", "1.1\n1.0\n", "1.1\n1.0\n", "1.0\n", "1.0\n"}) {
        SessionRun run({"0"}, options());
        EXPECT_EQ(run.waitForHelperExit(10s), 0) << run.standardError();
        EXPECT_EQ(slurp(run.folder() / "runs"), expected);
        service_->drain();
    }
    EXPECT_EQ(status().failedTrials, "3");
    EXPECT_EQ(status().state, "rolled-back");
    // Another release gets trials of its own, and one whole start keeps it.
    installBuild("1.2", "0 ready ping started");
    SessionRun run({"0"}, options());
    EXPECT_EQ(run.waitForHelperExit(10s), 0) << run.standardError();
    EXPECT_EQ(slurp(run.folder() / "runs"), "1.2\n");
    EXPECT_EQ(status().keptRelease, "1.2");
    EXPECT_EQ(status().failedRelease, "");
}

TEST_F(Device, AReleaseInstalledDuringATrialIsNotKeptForTheOneThatRan) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0", "0 ready ping stay");
    const std::string ran = installBuild("1.1", "0 wait=700 ready ping child started wait=300");
    SessionRun run({"0"}, options("5", "2"));
    ASSERT_TRUE(eventually([&] { return slurp(run.folder() / "runs") == "1.1\n"; }, 5s));
    // apt upgrades while the trial runs.
    const std::string upgrade = installBuild("1.2", "0 ready ping child started");
    ASSERT_TRUE(eventually([&] { return run.pidOf("child").has_value(); }, 5s));
    ASSERT_TRUE(eventually([&] { return status().keptRelease == "1.1"; }, 5s))
        << slurp(root_ / "guard/status");
    EXPECT_EQ(kept(), ran);
    kill(*run.pidOf("child"), SIGTERM);
    EXPECT_EQ(run.waitForHelperExit(10s), 0);
    // The upgrade gets its own trial.
    SessionRun next({"0"}, options("5", "2"));
    ASSERT_TRUE(eventually([&] { return next.pidOf("child").has_value(); }, 5s));
    EXPECT_EQ(slurp(next.folder() / "runs"), "1.2\n");
    kill(*next.pidOf("child"), SIGTERM);
    EXPECT_EQ(next.waitForHelperExit(10s), 0);
    EXPECT_EQ(kept(), upgrade);
}

TEST_F(Device, AKeptLoaderThatStopsAnsweringIsEndedAndTheUnitRestartsIt) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    keep("1.0", "0 ready ping wait=300 hang");
    placeFile(installed(), kept());
    writeRelease("1.0");
    SessionRun run({"0"}, options("5", "2"));
    ASSERT_TRUE(run.waitForStart());
    // A steady start runs the kept copy, never the installed file.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*run.pidOf("loader")) + "/exe"),
              root_ / "guard/kt7-loader");
    EXPECT_EQ(run.waitForHelperExit(10s), 128 + SIGKILL) << run.standardError();
    EXPECT_NE(run.standardError().find("no WATCHDOG=1 from the loader for 2000 ms: ending it"),
              std::string::npos)
        << run.standardError();
    EXPECT_EQ(status().state, "good");
}

}  // namespace
