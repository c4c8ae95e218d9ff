// The last good release: which loader a start runs, what its outcome
// changes, and what the guard's files hold after each step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "session/guard/ReleaseGuard.h"

namespace {

namespace fs = std::filesystem;
using session::GuardAction;
using session::LoaderChoice;
using session::LoaderRun;
using session::Step;
using session::Verdict;
using namespace std::chrono_literals;

// The three choices as the tables show them: Candidate is the installed release on trial, Steady
// the kept loader when the installed program is the same one, RolledBack the kept loader in place
// of an installed program that differs.
constexpr auto Candidate = LoaderChoice::Candidate;
constexpr auto Steady = LoaderChoice::Steady;
constexpr auto RolledBack = LoaderChoice::RolledBack;

// The four inputs stand in the order in which chooseLoader takes them. keptNext is the debt left
// by a failure after the application started: the next start belongs to the kept loader.
struct ChoiceCase {
    bool keptExists, installedIsKept;
    int failedTrials;
    bool keptNext;
    LoaderChoice expected;
};

// The rows fix an order of precedence. With nothing kept the answer is Candidate, even after 3
// failures; with the kept program installed it is Steady, even after 3. Only then do the count and
// the debt matter: 2 failures still give a trial, 3 or keptNext give RolledBack.
TEST(ReleaseDecision, ChoosesTheKeptLoaderForAReleaseOutOfTrialsOrOwedAStart) {
    const ChoiceCase cases[] = {
        {false, false, 0, false, Candidate},  // first start after the first install
        {false, false, 3, false, Candidate},  // failed, but nothing to go back to
        {true, true, 0, false, Steady},       // steady
        {true, false, 0, false, Candidate},   // a new release
        {true, false, 1, false, Candidate},   // failed once: tried again
        {true, false, 2, false, Candidate},   // failed twice: tried a third time
        {true, false, 3, false, RolledBack},  // out of trials
        {true, false, 1, true, RolledBack},   // failed after starting the application: the kept one's turn
        {true, true, 3, false, Steady},       // the kept program itself: nothing else to run
    };
    for (const auto& c : cases) {
        // The braces fill the argument by position, so two swapped bools would still compile. The
        // message prints the inputs run together: the out-of-trials row shows as 1030.
        EXPECT_EQ(session::chooseLoader({c.keptExists, c.installedIsKept, c.failedTrials, c.keptNext}),
                  c.expected)
            << c.keptExists << c.installedIsKept << c.failedTrials << c.keptNext;
    }
}

// A run as the supervisor saw it: words said, limits passed, its end.
struct RunCase {
    const char* what;
    LoaderRun run;
    Verdict verdict;
};

// A member left out keeps its default, and a run without an exitCode has not ended: a first frame
// alone is Open, the same with exitCode 0 is Nothing. Codes above 128 are 128 plus a signal: 139
// is 11, 137 is 9, 143 is 15. Designators have to follow the member order of LoaderRun, or the row
// does not compile.
const RunCase runs[] = {
    {"runs, first frame only", {.firstFrame = true}, Verdict::Open},
    {"runs, application started", {.firstFrame = true, .applicationStarted = true}, Verdict::Open},
    {"the whole job", {.firstFrame = true, .applicationStarted = true, .exitCode = 0}, Verdict::Proved},
    {"0 before the application", {.firstFrame = true, .exitCode = 0}, Verdict::Nothing},
    {"0 without a frame", {.applicationStarted = true, .exitCode = 0}, Verdict::Nothing},
    {"nothing installed", {.firstFrame = true, .exitCode = 2}, Verdict::Nothing},
    {"bad options", {.exitCode = 64}, Verdict::Nothing},
    {"3 without the box's word", {.firstFrame = true, .exitCode = 3}, Verdict::Failed},
    {"exit 1 after the application",
     {.firstFrame = true, .applicationStarted = true, .exitCode = 1},
     Verdict::Failed},
    {"crash after the frame", {.firstFrame = true, .exitCode = 139}, Verdict::Failed},
    {"crash after the application",
     {.firstFrame = true, .applicationStarted = true, .exitCode = 139},
     Verdict::Failed},
    {"crash before the frame", {.exitCode = 139}, Verdict::Failed},
    {"cannot start", {.startError = ENOEXEC, .exitCode = 127}, Verdict::Failed},
    {"a box, still shown", {.messageBox = true}, Verdict::Failed},
    {"a box after the frame", {.firstFrame = true, .messageBox = true}, Verdict::Failed},
    {"no first frame", {.noFirstFrame = true}, Verdict::Failed},
    {"stopped answering", {.firstFrame = true, .stoppedAnswering = true}, Verdict::Failed},
    {"stopped answering, then killed",
     {.firstFrame = true, .stoppedAnswering = true, .exitCode = 137},
     Verdict::Failed},
    {"a stop's SIGTERM", {.firstFrame = true, .stopped = true, .exitCode = 143}, Verdict::Nothing},
    {"a stop before it ends", {.firstFrame = true, .stopped = true}, Verdict::Open},
};

// Proved takes the first frame, the started application and exit code 0 together; 0 with either
// one missing proves nothing. A box, a missing frame or a hang is Failed while the process still
// lives, so a verdict need not wait for the end. Codes 2 and 64 and a requested stop do not count
// against the release.
TEST(ReleaseDecision, OnlyTheWholeJobEndedWithZeroProvesARelease) {
    for (const auto& c : runs) EXPECT_EQ(session::judgeRun(c.run), c.verdict) << c.what;
}

// Shared by the next two tests. keptExists matters because a loader can give way only when there
// is another one to run.
struct StepCase {
    const char* what;
    LoaderChoice choice;
    LoaderRun run;
    bool keptExists;
    Step expected;
};

// A hang or a missing first frame is acted on whichever loader runs; a box only on a trial with a
// kept loader behind it, otherwise it stays on screen. Once the application runs, the answer drops
// from EndSession to EndLoader, which leaves the session to it. A trial that has already crashed
// gives EndSession before the application and GoOn after it.
TEST(ReleaseDecision, ALoaderInTroubleIsEndedWithItsSessionOnlyBeforeItStartedTheApplication) {
    const StepCase cases[] = {
        {"frame", Candidate, {.firstFrame = true}, true, Step::GoOn},
        {"hung trial", Candidate, {.firstFrame = true, .stoppedAnswering = true}, true, Step::EndSession},
        {"hung trial, application runs",
         Candidate,
         {.firstFrame = true, .applicationStarted = true, .stoppedAnswering = true},
         true,
         Step::EndLoader},
        {"hung kept loader", Steady, {.firstFrame = true, .stoppedAnswering = true}, true, Step::EndSession},
        {"hung kept loader, application runs",
         RolledBack,
         {.firstFrame = true, .applicationStarted = true, .stoppedAnswering = true},
         true,
         Step::EndLoader},
        {"no frame, unguarded", Steady, {.noFirstFrame = true}, false, Step::EndSession},
        {"trial's box", Candidate, {.messageBox = true}, true, Step::EndSession},
        {"trial's box, application runs",
         Candidate,
         {.firstFrame = true, .applicationStarted = true, .messageBox = true},
         true,
         Step::EndLoader},
        {"first release's box waits", Candidate, {.messageBox = true}, false, Step::GoOn},
        {"kept loader's box waits", RolledBack, {.messageBox = true}, true, Step::GoOn},
        {"trial crashed: the kept loader needs the room",
         Candidate,
         {.firstFrame = true, .exitCode = 139},
         true,
         Step::EndSession},
        {"trial crashed, application runs",
         Candidate,
         {.firstFrame = true, .applicationStarted = true, .exitCode = 139},
         true,
         Step::GoOn},
        {"trial proved",
         Candidate,
         {.firstFrame = true, .applicationStarted = true, .exitCode = 0},
         true,
         Step::GoOn},
        {"kept loader crashed", RolledBack, {.firstFrame = true, .exitCode = 139}, true, Step::GoOn},
        {"trial ended by a stop",
         Candidate,
         {.firstFrame = true, .stopped = true, .exitCode = 143},
         true,
         Step::GoOn},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session::stepFor(c.choice, c.run, c.keptExists), c.expected) << c.what;
}

// The kept loader follows in the same start only if a candidate failed, something is kept and no
// application was started. Each row that expects GoOn breaks one of these conditions.
TEST(ReleaseDecision, TheKeptLoaderRunsInTheSameStartOnlyWhenNoApplicationWasStarted) {
    const StepCase cases[] = {
        {"crash after the frame", Candidate, {.firstFrame = true, .exitCode = 139}, true, Step::EndSession},
        {"box", Candidate, {.messageBox = true, .exitCode = 3}, true, Step::EndSession},
        {"application started",
         Candidate,
         {.firstFrame = true, .applicationStarted = true, .exitCode = 139},
         true,
         Step::GoOn},
        {"nothing kept", Candidate, {.exitCode = 139}, false, Step::GoOn},
        {"kept loader itself", RolledBack, {.exitCode = 139}, true, Step::GoOn},
        {"ended 0", Candidate, {.firstFrame = true, .exitCode = 0}, true, Step::GoOn},
        {"stopped", Candidate, {.firstFrame = true, .stopped = true, .exitCode = 143}, true, Step::GoOn},
    };
    // runsKeptNow answers yes or no, so the row's Step is reduced to a bool here: EndSession
    // stands for yes, GoOn for no.
    for (const auto& c : cases)
        EXPECT_EQ(session::runsKeptNow(c.choice, c.run, c.keptExists), c.expected == Step::EndSession)
            << c.what;
}

struct ActionCase {
    LoaderChoice choice;
    Verdict verdict;
    bool keptExists;
    GuardAction expected;
};

// A proved candidate is promoted even when nothing was kept before, which is how the first release
// becomes the kept one. A failure without a kept loader is not recorded, as there is nothing to go
// back to. If the kept loader fails as well, the failure no longer speaks against the new release,
// hence ForgetFailure.
TEST(ReleaseDecision, WhatAVerdictChanges) {
    const ActionCase cases[] = {
        {Candidate, Verdict::Proved, true, GuardAction::Promote},
        {Candidate, Verdict::Proved, false, GuardAction::Promote},
        {Candidate, Verdict::Failed, true, GuardAction::RecordFailure},
        {Candidate, Verdict::Failed, false, GuardAction::Nothing},
        {Candidate, Verdict::Nothing, true, GuardAction::Nothing},
        {Candidate, Verdict::Open, true, GuardAction::Nothing},
        {Steady, Verdict::Failed, true, GuardAction::Nothing},
        {Steady, Verdict::Proved, true, GuardAction::Nothing},
        {RolledBack, Verdict::Proved, true, GuardAction::Nothing},
        {RolledBack, Verdict::Nothing, true, GuardAction::Nothing},
        {RolledBack, Verdict::Failed, true, GuardAction::ForgetFailure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session::guardActionFor(c.choice, c.verdict, c.keptExists), c.expected)
            << static_cast<int>(c.choice) << " " << static_cast<int>(c.verdict) << " " << c.keptExists;
}

// The cause goes before the exit code: a hung loader that ended with 137 is reported as a hang,
// not as signal 9, and one that showed a box as a box despite its 143. The phase named is the
// latest one reached, so an application start hides the first frame.
TEST(ReleaseDecision, AFailureSaysHowAndWhenInTheRun) {
    const std::pair<LoaderRun, std::string> cases[] = {
        {{.exitCode = 139}, "killed by signal 11 (Segmentation fault) before its first frame"},
        {{.firstFrame = true, .exitCode = 139},
         "killed by signal 11 (Segmentation fault) after its first frame"},
        {{.firstFrame = true, .applicationStarted = true, .exitCode = 134},
         "killed by signal 6 (Aborted) after it started the application"},
        {{.firstFrame = true, .exitCode = 1}, "ended with exit code 1 after its first frame"},
        {{.firstFrame = true, .stoppedAnswering = true, .exitCode = 137},
         "stopped answering for 20 s after its first frame"},
        {{.noFirstFrame = true, .exitCode = 137}, "no first frame within 30 s"},
        {{.firstFrame = true, .messageBox = true, .exitCode = 143}, "showed an error box"},
        {{.startError = ENOEXEC, .exitCode = 127}, "cannot be started: Exec format error"},
    };
    // The limits are passed in the order first frame, then answering: 30 s turns up in the text on
    // the missing frame, 20 s in the text on the hang.
    for (const auto& [run, expected] : cases) EXPECT_EQ(session::describeFailure(run, 30s, 20s), expected);
}

TEST(ReleaseStatus, KeepsEveryValueToOneLineOfPrintableText) {
    // Filled by position, in the order of the lines expected below. The reason carries a line
    // break and a second STATE, which would read back as a status entry of its own if it were
    // written unchanged.
    session::ReleaseStatus status{
        "rolled-back", "1.1", "1.0", "1.0", "8-cd", "1.1", "12-ab", "died\nSTATE=good\x1b[2J", "2", "1"};
    const std::string text = session::formatReleaseStatus(status);
    EXPECT_EQ(
        text,
        "STATE=rolled-back\nINSTALLED_RELEASE=1.1\nRUNNING_RELEASE=1.0\nKEPT_RELEASE=1.0\nKEPT_IDENTITY=8-"
        "cd\n"
        "FAILED_RELEASE=1.1\nFAILED_IDENTITY=12-ab\nFAILED_REASON=died\nFAILED_TRIALS=2\nKEPT_NEXT=1\n");
    // Only the part before the line break survives the round trip; the forged STATE and the escape
    // sequence after it are gone.
    EXPECT_EQ(session::parseReleaseStatus(text).failedReason, "died");
    // A line without an equals sign, an unknown key and an empty key are passed over without
    // spoiling the rest, and the last line counts even without a line break.
    EXPECT_EQ(session::parseReleaseStatus("junk\nSTATE=good\nOTHER=1\n=x\nKEPT_RELEASE=2.0").keptRelease,
              "2.0");
    EXPECT_EQ(session::releaseName(""), "unknown");
    // A name is the first line only, so a release file ending in a line break or holding more text
    // still gives one clean value.
    EXPECT_EQ(session::releaseName("1.0.0+fix1\nsecond line"), "1.0.0+fix1");
    EXPECT_NE(session::contentIdentity("loader a"), session::contentIdentity("loader b"));
    // The identity starts with the length of the content, 3 for these three bytes. rfind with
    // position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(session::contentIdentity("abc").rfind("3-", 0), 0u);
}

// A device's files: the installed loader and its release's name, and the
// guard's folder.
class GuardFiles : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X characters in place, so it needs a writable
        // buffer. Each test gets a folder of its own and cannot meet another's files.
        std::string pattern = (fs::temp_directory_path() / "kt7-guard-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "guard");
    }
    // Called even when SetUp stopped at mkdtemp; root_ is still empty then and nothing is removed.
    void TearDown() override { fs::remove_all(root_); }

    // Replaces only the installed program and its name, as a package update does. The guard's
    // folder stays as it was, so the next inspect has to notice the change by itself.
    void install(const std::string& program, const std::string& release) {
        write(root_ / "kt7-loader", program);
        write(root_ / "release", release + "\n");
    }
    // `program` as the kept loader of `release`, which proved itself.
    void keep(const std::string& program, const std::string& release) {
        write(guard() / "kt7-loader", program);
        // KEPT_IDENTITY has to be computed from the same program, or inspect would reject the
        // copy. The file is replaced whole, without any FAILED_ line, so a test starts with zero
        // failed trials.
        write(guard() / "status", "STATE=good\nINSTALLED_RELEASE=" + release +
                                      "\nRUNNING_RELEASE=" + release + "\nKEPT_RELEASE=" + release +
                                      "\nKEPT_IDENTITY=" + session::contentIdentity(program) + "\n");
    }
    // Reads the files anew, so each call stands for another start of the device. What one result
    // knows about earlier starts can only have come through the guard's folder.
    session::ReleaseGuard inspect() const {
        return session::ReleaseGuard::inspect(guard().string(), (root_ / "kt7-loader").string(),
                                              (root_ / "release").string());
    }
    fs::path guard() const { return root_ / "guard"; }
    // A missing file reads as an empty string, so a comparison with expected content fails instead
    // of throwing.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the next line reads it.
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // Names with inode and change time: what any write in the folder alters.
    std::set<std::string> folderState() const {
        // A directory is listed in no fixed order; the set sorts the entries, so two snapshots can
        // be compared directly.
        std::set<std::string> state;
        // Not recursive: the candidate folder appears as one entry, whose change time moves when a
        // file in it is created, renamed or removed. A file replaced by identical bytes shows too,
        // through its inode or change time, which a comparison of contents would miss.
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

TEST_F(GuardFiles, ACandidateRunsFromItsCopyAndOnceProvedRunsKeptWithoutAWrite) {
    install("loader 1.0", "1.0");
    auto first = inspect();
    ASSERT_EQ(first.choice(), Candidate);
    // The guard's writing calls return 0 or an errno value. The candidate folder does not exist
    // yet, so this call has to create it as well as the copy.
    ASSERT_EQ(first.prepareCandidate(), 0);
    EXPECT_EQ(first.loaderFor(Candidate), (guard() / "candidate/kt7-loader").string());
    EXPECT_EQ(read(guard() / "candidate/kt7-loader"), "loader 1.0");
    // apt replaces the installed file while the copy runs: the copy is what is kept.
    install("loader 1.1", "1.1");
    // Promotion uses what this object found at its inspect. The status below therefore names 1.0
    // as installed, although the release file says 1.1 by now.
    ASSERT_EQ(first.promoteCandidate(), 0);
    EXPECT_EQ(read(guard() / "kt7-loader"), "loader 1.0");
    EXPECT_FALSE(fs::exists(guard() / "candidate/kt7-loader"));
    // Fields without a value are left out altogether: a good status has no FAILED_ lines.
    EXPECT_EQ(read(guard() / "status"),
              "STATE=good\nINSTALLED_RELEASE=1.0\nRUNNING_RELEASE=1.0\nKEPT_RELEASE=1.0\nKEPT_IDENTITY=" +
                  session::contentIdentity("loader 1.0") + "\n");

    // The installed program has to equal the kept one again, otherwise the next inspect would see
    // 1.1 as a new candidate and not as Steady.
    install("loader 1.0", "1.0");
    const auto before = folderState();
    auto steady = inspect();
    EXPECT_EQ(steady.choice(), Steady);
    EXPECT_EQ(steady.loaderFor(Steady), (guard() / "kt7-loader").string());
    // Settling brings the status in line with the choice and writes only if something differs.
    // Here the promotion has already left the right text, so the folder must stay untouched.
    EXPECT_EQ(steady.settle(steady.choice()), 0);
    EXPECT_EQ(folderState(), before);
}

TEST_F(GuardFiles, ACandidateAlreadyCopiedIsNotWrittenAgain) {
    install("loader 1.0", "1.0");
    ASSERT_EQ(inspect().prepareCandidate(), 0);
    const auto before = folderState();
    // A new object with no memory of the first copy, so the decision to skip the write has to come
    // from what lies on the disk.
    ASSERT_EQ(inspect().prepareCandidate(), 0);
    EXPECT_EQ(folderState(), before);
    install("loader 1.1", "1.1");
    ASSERT_EQ(inspect().prepareCandidate(), 0);
    EXPECT_EQ(read(guard() / "candidate/kt7-loader"), "loader 1.1");
}

TEST_F(GuardFiles, AFailedReleaseIsTriedThreeTimesThenRunsTheKeptLoaderUntilAnotherIsInstalled) {
    keep("loader 1.0", "1.0");
    install("loader 1.1 that crashes", "1.1");
    for (int trial = 1; trial <= 3; ++trial) {
        // Inspecting inside the loop sends the count through the status file each time: the third
        // start reads 2, is still a Candidate, and its failure makes 3. The object that recorded
        // the failure reports the new count at once.
        auto start = inspect();
        ASSERT_EQ(start.choice(), Candidate) << trial;
        ASSERT_EQ(start.recordFailure("killed by signal 11", false), 0);
        EXPECT_EQ(start.failedTrials(), trial);
    }
    auto rolledBack = inspect();
    EXPECT_EQ(rolledBack.choice(), RolledBack);
    EXPECT_EQ(
        rolledBack.describe(RolledBack),
        "rolled back: running the kept release 1.0; release 1.1 failed (3 of 3 trials): killed by signal 11");
    // The snapshot is taken after this first settle, so that only the second one is held to
    // writing nothing.
    EXPECT_EQ(rolledBack.settle(RolledBack), 0);
    const auto before = folderState();
    EXPECT_EQ(inspect().settle(RolledBack), 0);
    EXPECT_EQ(folderState(), before) << "a start in the rolled-back state writes nothing";
    const auto status = session::parseReleaseStatus(read(guard() / "status"));
    EXPECT_EQ(status.state, "rolled-back");
    EXPECT_EQ(status.runningRelease, "1.0");
    EXPECT_EQ(status.failedRelease, "1.1");
    EXPECT_EQ(status.failedTrials, "3");

    install("loader 1.2", "1.2");
    EXPECT_EQ(inspect().choice(), Candidate);
    // Failures belong to an identity, not to the device: 1.2 does not match the failed 1.1, so its
    // first failure counts 1 and not 4.
    ASSERT_EQ(inspect().recordFailure("ended with exit code 1", false), 0);
    EXPECT_EQ(inspect().failedTrials(), 1) << "another release counts its own trials";
}

TEST_F(GuardFiles, AFailureAfterTheApplicationStartedGivesTheNextStartToTheKeptLoader) {
    keep("loader 1.0", "1.0");
    install("loader 1.1", "1.1");
    // The second argument says that the application had been started. One failure is below the
    // limit of three, so the RolledBack that follows comes from the debt alone.
    ASSERT_EQ(inspect().recordFailure("killed by signal 11", true), 0);
    auto owed = inspect();
    ASSERT_EQ(owed.choice(), RolledBack);
    // Settling as RolledBack pays the debt. Without it the kept loader would be chosen again at
    // every start and the release would never get its remaining trials.
    ASSERT_EQ(owed.settle(RolledBack), 0);
    EXPECT_EQ(inspect().choice(), Candidate) << "the trial after the kept loader's start";
}

TEST_F(GuardFiles, WhenTheKeptLoaderFailsTooTheReleasesLastFailureIsForgotten) {
    keep("loader 1.0", "1.0");
    install("loader 1.1", "1.1");
    ASSERT_EQ(inspect().recordFailure("no first frame within 30 s", false), 0);
    ASSERT_EQ(inspect().recordFailure("no first frame within 30 s", false), 0);
    // Takes back one failure, not the whole count: 2 becomes 1.
    ASSERT_EQ(inspect().forgetFailure(), 0);
    EXPECT_EQ(inspect().failedTrials(), 1);
    // With the last failure gone, the failed release's fields are dropped as well, and the state
    // is trial because the installed program is still not the kept one.
    ASSERT_EQ(inspect().forgetFailure(), 0);
    const auto status = session::parseReleaseStatus(read(guard() / "status"));
    EXPECT_EQ(status.state, "trial");
    EXPECT_EQ(status.failedRelease, "");
    EXPECT_EQ(status.failedTrials, "");
    EXPECT_EQ(inspect().failedTrials(), 0);
}

TEST_F(GuardFiles, AStatusFromBeforeTheTrialsCountNamesOneFailure) {
    keep("loader 1.0", "1.0");
    install("loader 1.1", "1.1");
    const std::string identity = session::contentIdentity("loader 1.1");
    // There is no FAILED_TRIALS line, but FAILED_IDENTITY matches the installed program. That
    // counts as one failure, neither none nor the full three, so the release gets another trial
    // although STATE says rolled-back.
    write(guard() / "status",
          "STATE=rolled-back\nINSTALLED_RELEASE=1.1\nRUNNING_RELEASE=1.0\nKEPT_RELEASE=1.0\n"
          "FAILED_RELEASE=1.1\nFAILED_IDENTITY=" +
              identity + "\nFAILED_REASON=died\n");
    auto start = inspect();
    EXPECT_EQ(start.failedTrials(), 1);
    EXPECT_EQ(start.choice(), Candidate);
}

TEST_F(GuardFiles, ACutBetweenThePromotionAndTheStatusIsMendedByTheNextStart) {
    keep("loader 1.0", "1.0");
    const std::string oldStatus = read(guard() / "status");
    install("loader 1.1", "1.1");
    // The rename reached the disk, the status did not.
    write(guard() / "kt7-loader", "loader 1.1");
    // The kept file no longer matches the recorded identity of 1.0, but it equals the installed
    // program, and that is enough to accept it as Steady.
    auto next = inspect();
    EXPECT_EQ(next.choice(), Steady);
    // This time settle does have to write: the status still names 1.0, and KEPT_RELEASE must
    // follow the file that is really there.
    EXPECT_EQ(next.settle(next.choice()), 0);
    EXPECT_EQ(session::parseReleaseStatus(read(guard() / "status")).keptRelease, "1.1");
    EXPECT_NE(read(guard() / "status"), oldStatus);
}

// The folder is root's; what can still change a kept copy is the flash.
TEST_F(GuardFiles, AKeptCopyThatIsNotWhatWasKeptNeverRuns) {
    keep("loader 1.0", "1.0");
    install("loader 1.1", "1.1");
    // These bytes match neither the recorded identity nor the installed program, unlike the
    // interrupted promotion above, so nothing vouches for the copy.
    write(guard() / "kt7-loader", "loader 1.0 with a bit flipped");
    auto start = inspect();
    EXPECT_TRUE(start.keptRejected());
    EXPECT_FALSE(start.keptExists());
    EXPECT_EQ(start.choice(), Candidate) << "the installed release, on a trial of its own";
    // Lost with the status, the identity cannot vouch for any copy either.
    keep("loader 1.0", "1.0");
    // The copy itself is intact here. It is refused because its identity is gone and the installed
    // 1.1 is a different program.
    fs::remove(guard() / "status");
    EXPECT_FALSE(inspect().keptExists());
}

TEST_F(GuardFiles, AWriteThatFailsIsReportedAndTheKeptLoaderStaysWhole) {
    keep("loader 1.0", "1.0");
    install("loader 1.1", "1.1");
    // Something in the temporary's place that cannot be removed as a file.
    fs::create_directories(guard() / "candidate/kt7-loader.part");
    // The directory blocks the temporary name, and the error comes back as the return value. The
    // copy stops there, so the candidate's final name never appears.
    EXPECT_EQ(inspect().prepareCandidate(), EEXIST);
    EXPECT_FALSE(fs::exists(guard() / "candidate/kt7-loader"));
    EXPECT_EQ(read(guard() / "kt7-loader"), "loader 1.0");
    EXPECT_EQ(session::parseReleaseStatus(read(guard() / "status")).keptRelease, "1.0");
}

}  // namespace
