// The last good release: which loader a start runs, what its outcome
// changes, and what the guard's files hold after each step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "session/ReleaseGuard.h"

namespace {

namespace fs = std::filesystem;
using session::AfterStart;
using session::LoaderChoice;
using session::StartOutcome;

struct ChoiceCase {
    bool keptExists, installedIsKept, installedFailed;
    LoaderChoice expected;
};

TEST(ReleaseDecision, ChoosesTheKeptLoaderOnlyForAFailedReleaseWithAKeptOne) {
    const ChoiceCase cases[] = {
        {false, false, false, LoaderChoice::Trial},    // first start after the first install
        {false, false, true, LoaderChoice::Trial},     // failed, but nothing to go back to
        {true, true, false, LoaderChoice::Installed},  // steady
        {true, false, false, LoaderChoice::Trial},     // a new release
        {true, false, true, LoaderChoice::Kept},       // a new release that failed
        {true, true, true, LoaderChoice::Installed},   // the kept program itself: nothing else to run
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session::chooseLoader({c.keptExists, c.installedIsKept, c.installedFailed}), c.expected)
            << c.keptExists << c.installedIsKept << c.installedFailed;
    }
}

TEST(ReleaseDecision, OnlyAnEndBeforeTheFirstFrameThatIsNotTheLoadersOwnDecisionFails) {
    const std::pair<std::pair<bool, int>, StartOutcome> cases[] = {
        {{true, 0}, StartOutcome::FirstFrame},    {{true, 139}, StartOutcome::FirstFrame},
        {{false, 2}, StartOutcome::OwnDecision},  {{false, 3}, StartOutcome::OwnDecision},
        {{false, 64}, StartOutcome::OwnDecision}, {{false, 0}, StartOutcome::Failed},
        {{false, 1}, StartOutcome::Failed},       {{false, 127}, StartOutcome::Failed},
        {{false, 137}, StartOutcome::Failed},     {{false, 139}, StartOutcome::Failed},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(session::classifyStart(input.first, input.second), expected)
            << input.first << " " << input.second;
}

struct AfterCase {
    LoaderChoice choice;
    StartOutcome outcome;
    bool keptExists;
    AfterStart expected;
};

TEST(ReleaseDecision, WhatAStartsOutcomeChanges) {
    const AfterCase cases[] = {
        {LoaderChoice::Trial, StartOutcome::FirstFrame, true, AfterStart::KeepInstalled},
        {LoaderChoice::Trial, StartOutcome::FirstFrame, false, AfterStart::KeepInstalled},
        {LoaderChoice::Trial, StartOutcome::Failed, true, AfterStart::RecordFailureAndRunKept},
        {LoaderChoice::Trial, StartOutcome::Failed, false, AfterStart::Nothing},
        {LoaderChoice::Trial, StartOutcome::OwnDecision, true, AfterStart::Nothing},
        {LoaderChoice::Installed, StartOutcome::Failed, true, AfterStart::Nothing},
        {LoaderChoice::Installed, StartOutcome::FirstFrame, true, AfterStart::Nothing},
        {LoaderChoice::Kept, StartOutcome::FirstFrame, true, AfterStart::Nothing},
        {LoaderChoice::Kept, StartOutcome::OwnDecision, true, AfterStart::Nothing},
        {LoaderChoice::Kept, StartOutcome::Failed, true, AfterStart::ForgetFailure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session::afterStart(c.choice, c.outcome, c.keptExists), c.expected)
            << static_cast<int>(c.choice) << " " << static_cast<int>(c.outcome) << " " << c.keptExists;
}

TEST(ReleaseStatus, KeepsEveryValueToOneLineOfPrintableText) {
    session::ReleaseStatus status{
        "rolled-back", "1.1", "1.0", "1.0", "1.1", "12-ab", "died\nSTATE=good\x1b[2J"};
    const std::string text = session::formatReleaseStatus(status);
    EXPECT_EQ(text,
              "STATE=rolled-back\nINSTALLED_RELEASE=1.1\nRUNNING_RELEASE=1.0\nKEPT_RELEASE=1.0\n"
              "FAILED_RELEASE=1.1\nFAILED_IDENTITY=12-ab\nFAILED_REASON=died\n");
    EXPECT_EQ(session::parseReleaseStatus(text).failedReason, "died");
    EXPECT_EQ(session::parseReleaseStatus("junk\nSTATE=good\nOTHER=1\n=x\nKEPT_RELEASE=2.0").keptRelease,
              "2.0");
    EXPECT_EQ(session::releaseName(""), "unknown");
    EXPECT_EQ(session::releaseName("1.0.0+fix1\nsecond line"), "1.0.0+fix1");
    EXPECT_NE(session::contentIdentity("loader a"), session::contentIdentity("loader b"));
    EXPECT_EQ(session::contentIdentity("abc").rfind("3-", 0), 0u);
}

// A device's files: the installed loader and its release's name, and the
// guard's folder.
class GuardFiles : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kt7-guard-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "guard");
    }
    void TearDown() override { fs::remove_all(root_); }

    void install(const std::string& program, const std::string& release) {
        write(root_ / "kt7-loader", program);
        write(root_ / "release", release + "\n");
    }
    session::ReleaseGuard inspect() const {
        return session::ReleaseGuard::inspect(guard().string(), (root_ / "kt7-loader").string(),
                                              (root_ / "release").string());
    }
    fs::path guard() const { return root_ / "guard"; }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // Names with inode and change time: what any write in the folder alters.
    std::set<std::string> folderState() const {
        std::set<std::string> state;
        for (const auto& entry : fs::directory_iterator(guard())) {
            struct stat info {};
            stat(entry.path().c_str(), &info);
            state.insert(entry.path().filename().string() + ":" + std::to_string(info.st_ino) + ":" +
                         std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec));
        }
        return state;
    }

    fs::path root_;
};

TEST_F(GuardFiles, AReleaseThatReachesItsFirstFrameIsKeptAndThenRunsWithoutAWrite) {
    install("loader 1.0", "1.0");
    auto first = inspect();
    ASSERT_EQ(first.choice(), LoaderChoice::Trial);
    ASSERT_EQ(first.keepInstalled(), 0);
    EXPECT_EQ(read(guard() / "kt7-loader"), "loader 1.0");
    EXPECT_EQ(read(guard() / "status"),
              "STATE=good\nINSTALLED_RELEASE=1.0\nRUNNING_RELEASE=1.0\nKEPT_RELEASE=1.0\n");

    const auto before = folderState();
    auto steady = inspect();
    EXPECT_EQ(steady.choice(), LoaderChoice::Installed);
    EXPECT_EQ(steady.settle(steady.choice()), 0);
    EXPECT_EQ(folderState(), before);
}

TEST_F(GuardFiles, AFailedReleaseRunsTheKeptLoaderUntilAnotherReleaseIsInstalled) {
    install("loader 1.0", "1.0");
    ASSERT_EQ(inspect().keepInstalled(), 0);
    install("loader 1.1 that crashes", "1.1");
    auto trial = inspect();
    ASSERT_EQ(trial.choice(), LoaderChoice::Trial);
    ASSERT_EQ(trial.recordFailure("killed by signal 11"), 0);
    EXPECT_EQ(trial.loaderFor(LoaderChoice::Kept), (guard() / "kt7-loader").string());

    auto rolledBack = inspect();
    EXPECT_EQ(rolledBack.choice(), LoaderChoice::Kept);
    EXPECT_EQ(rolledBack.describe(LoaderChoice::Kept),
              "rolled back: running the kept release 1.0; release 1.1 failed: killed by signal 11");
    const auto before = folderState();
    EXPECT_EQ(rolledBack.settle(LoaderChoice::Kept), 0);
    EXPECT_EQ(folderState(), before) << "a start in the rolled-back state writes nothing";
    EXPECT_EQ(read(guard() / "kt7-loader"), "loader 1.0");
    const auto status = session::parseReleaseStatus(read(guard() / "status"));
    EXPECT_EQ(status.state, "rolled-back");
    EXPECT_EQ(status.runningRelease, "1.0");
    EXPECT_EQ(status.failedRelease, "1.1");

    install("loader 1.2", "1.2");
    EXPECT_EQ(inspect().choice(), LoaderChoice::Trial);
}

TEST_F(GuardFiles, WhenTheKeptLoaderFailsTooTheInstalledReleaseGetsAnotherTrial) {
    install("loader 1.0", "1.0");
    ASSERT_EQ(inspect().keepInstalled(), 0);
    install("loader 1.1", "1.1");
    ASSERT_EQ(inspect().recordFailure("no first frame within 30 s"), 0);
    auto rolledBack = inspect();
    ASSERT_EQ(rolledBack.choice(), LoaderChoice::Kept);
    ASSERT_EQ(rolledBack.forgetFailure(), 0);
    EXPECT_EQ(inspect().choice(), LoaderChoice::Trial);
    EXPECT_EQ(session::parseReleaseStatus(read(guard() / "status")).state, "trial");
}

TEST_F(GuardFiles, ACutBetweenTheCopyAndTheStatusIsMendedByTheNextStart) {
    install("loader 1.0", "1.0");
    ASSERT_EQ(inspect().keepInstalled(), 0);
    const std::string oldStatus = read(guard() / "status");
    install("loader 1.1", "1.1");
    // The copy reached the disk, the status did not.
    write(guard() / "kt7-loader", "loader 1.1");
    auto next = inspect();
    EXPECT_EQ(next.choice(), LoaderChoice::Installed);
    EXPECT_EQ(next.settle(next.choice()), 0);
    EXPECT_EQ(session::parseReleaseStatus(read(guard() / "status")).keptRelease, "1.1");
    EXPECT_NE(read(guard() / "status"), oldStatus);
}

TEST_F(GuardFiles, AWriteThatFailsIsReportedAndTheKeptLoaderStaysWhole) {
    install("loader 1.0", "1.0");
    ASSERT_EQ(inspect().keepInstalled(), 0);
    install("loader 1.1", "1.1");
    // Something in the temporary's place that cannot be removed as a file.
    fs::create_directory(guard() / "kt7-loader.part");
    EXPECT_EQ(inspect().keepInstalled(), EEXIST);
    EXPECT_EQ(read(guard() / "kt7-loader"), "loader 1.0");
    EXPECT_EQ(session::parseReleaseStatus(read(guard() / "status")).keptRelease, "1.0");
}

}  // namespace
