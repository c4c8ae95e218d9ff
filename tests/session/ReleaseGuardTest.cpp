// The last good release: which loader a start runs, what its outcome
// changes, and what the guard's files hold after each step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "session/guard/ReleaseGuard.h"

namespace {

namespace fs = std::filesystem;
using session::GuardAction;
using session::LoaderChoice;
using session::LoaderRun;
using session::Ruling;
using session::Verdict;
using namespace std::chrono_literals;

// Short names for the enumerators, so that a table row can stay on one line. The first three say
// which loader a start runs; the next three say what cut a run short, as opposed to an end the
// loader came to by itself.
constexpr auto Candidate = LoaderChoice::Candidate;
constexpr auto Steady = LoaderChoice::Steady;
constexpr auto RolledBack = LoaderChoice::RolledBack;
constexpr auto FirstFrameLimit = session::Cutoff::FirstFrameLimitPassed;
constexpr auto HangLimit = session::Cutoff::HangLimitPassed;
constexpr auto Stop = session::Cutoff::TerminationRequested;

// The rows fill these fields by position, and the test hands the first four to chooseLoader in the
// same order, so a field moved here changes the meaning of every row without a compile error
// between the two bools.
struct ChoiceCase {
    bool keptExists, installedIsKept;
    int failedTrials;
    bool keptNext;
    LoaderChoice expected;
};

// The rows fix which input wins. Without a kept loader the answer is Candidate even after 3
// failures, and when the installed program is the kept one it is Steady even after 3. Only then do
// the trials count: 0, 1 or 2 failures still try the release, the third rolls back, and keptNext
// rolls back after a single one.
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
        // The inputs are printed run together to find the failing row: 1011 is a kept loader,
        // another program installed, one failed trial and the next start owed to the kept loader.
        EXPECT_EQ(session::chooseLoader({c.keptExists, c.installedIsKept, c.failedTrials, c.keptNext}),
                  c.expected)
            << c.keptExists << c.installedIsKept << c.failedTrials << c.keptNext;
    }
}

// A run as the supervisor saw it: words said, limits passed, its end.
struct RunCase {
    // Printed when the row fails, since the run itself is not spelled out in the message.
    const char* what;
    LoaderRun run;
    Verdict verdict;
};

// Fields a row does not name keep LoaderRun's defaults, and a row without an exit code is a run
// that has not ended. Codes above 128 are 128 plus the signal: 137 is SIGKILL (9), 139 SIGSEGV
// (11) and 143 SIGTERM (15). Designated initialisers must follow the order in which LoaderRun
// declares its fields.
const RunCase runs[] = {
    {"runs, first frame only", {.firstFrame = true}, Verdict::Open},
    {"runs, application started", {.firstFrame = true, .applicationStarted = true}, Verdict::Open},
    {"the whole job", {.firstFrame = true, .applicationStarted = true, .exitCode = 0}, Verdict::Proved},
    {"0 before the application", {.firstFrame = true, .exitCode = 0}, Verdict::Failed},
    {"0 without a frame", {.applicationStarted = true, .exitCode = 0}, Verdict::Failed},
    {"nothing installed", {.firstFrame = true, .exitCode = 2}, Verdict::Failed},
    {"bad options", {.exitCode = 64}, Verdict::Failed},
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
    {"no first frame", {.cutoff = FirstFrameLimit}, Verdict::Failed},
    {"stopped answering", {.firstFrame = true, .cutoff = HangLimit}, Verdict::Failed},
    {"stopped answering, then killed",
     {.firstFrame = true, .cutoff = HangLimit, .exitCode = 137},
     Verdict::Failed},
    {"a stop's SIGTERM", {.firstFrame = true, .cutoff = Stop, .exitCode = 143}, Verdict::Stopped},
    {"a stop, then 0 before the application",
     {.firstFrame = true, .cutoff = Stop, .exitCode = 0},
     Verdict::Stopped},
    {"a stop before it ends", {.firstFrame = true, .cutoff = Stop}, Verdict::Open},
};

// Proved needs three things together: a first frame, the application started and exit code 0. An
// error box or a passed limit is a failure while the loader still runs, and the 137 of the kill
// that follows does not change that. A requested stop leaves the run Open until it ends and then
// makes it Stopped, even with code 0 before the application, which would otherwise be Failed.
TEST(ReleaseDecision, OnlyTheWholeJobEndedWithZeroProvesARelease) {
    for (const auto& c : runs) EXPECT_EQ(session::judgeRun(c.run), c.verdict) << c.what;
}

// Two tests share this row. The second only asks a yes or no question and reads EndSession as yes
// and any other ruling as no.
struct RulingCase {
    const char* what;
    LoaderChoice choice;
    LoaderRun run;
    bool keptExists;
    Ruling expected;
};

// A hang ends the session before the application started and just the loader afterwards, whichever
// loader runs and even with nothing kept. A box or a crash matters only on a trial that has a kept
// loader to fall back on; otherwise the box stays up and the ruling is GoOn. After the application
// started, a trial's box ends the loader, while a crash has left no loader to end.
TEST(ReleaseDecision, ALoaderInTroubleIsEndedWithItsSessionOnlyBeforeItStartedTheApplication) {
    const RulingCase cases[] = {
        {"frame", Candidate, {.firstFrame = true}, true, Ruling::GoOn},
        {"hung trial", Candidate, {.firstFrame = true, .cutoff = HangLimit}, true, Ruling::EndSession},
        {"hung trial, application runs",
         Candidate,
         {.firstFrame = true, .applicationStarted = true, .cutoff = HangLimit},
         true,
         Ruling::EndLoader},
        {"hung kept loader", Steady, {.firstFrame = true, .cutoff = HangLimit}, true, Ruling::EndSession},
        {"hung kept loader, application runs",
         RolledBack,
         {.firstFrame = true, .applicationStarted = true, .cutoff = HangLimit},
         true,
         Ruling::EndLoader},
        {"no frame, unguarded", Steady, {.cutoff = FirstFrameLimit}, false, Ruling::EndSession},
        {"trial's box", Candidate, {.messageBox = true}, true, Ruling::EndSession},
        {"trial's box, application runs",
         Candidate,
         {.firstFrame = true, .applicationStarted = true, .messageBox = true},
         true,
         Ruling::EndLoader},
        {"first release's box waits", Candidate, {.messageBox = true}, false, Ruling::GoOn},
        {"kept loader's box waits", RolledBack, {.messageBox = true}, true, Ruling::GoOn},
        {"trial crashed: the kept loader needs the room",
         Candidate,
         {.firstFrame = true, .exitCode = 139},
         true,
         Ruling::EndSession},
        {"trial crashed, application runs",
         Candidate,
         {.firstFrame = true, .applicationStarted = true, .exitCode = 139},
         true,
         Ruling::GoOn},
        {"trial proved",
         Candidate,
         {.firstFrame = true, .applicationStarted = true, .exitCode = 0},
         true,
         Ruling::GoOn},
        {"kept loader crashed", RolledBack, {.firstFrame = true, .exitCode = 139}, true, Ruling::GoOn},
        {"trial ended by a stop",
         Candidate,
         {.firstFrame = true, .cutoff = Stop, .exitCode = 143},
         true,
         Ruling::GoOn},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session::rulingFor(c.choice, c.run, c.keptExists), c.expected) << c.what;
}

// Four things must hold for the kept loader to take over at once: the run was a trial, a kept
// loader exists, the application was not started and nobody asked for a stop. The last row shows
// why the stop has a field of its own: the cutoff already names the hang, so only
// terminationRequested tells that a stop came during the kill. Without it the same run, exit code
// 137 after a hang, does hand over to the kept loader.
TEST(ReleaseDecision, TheKeptLoaderRunsInTheSameStartOnlyWhenNoApplicationWasStarted) {
    const RulingCase cases[] = {
        {"crash after the frame", Candidate, {.firstFrame = true, .exitCode = 139}, true, Ruling::EndSession},
        {"box", Candidate, {.messageBox = true, .exitCode = 3}, true, Ruling::EndSession},
        {"application started",
         Candidate,
         {.firstFrame = true, .applicationStarted = true, .exitCode = 139},
         true,
         Ruling::GoOn},
        {"nothing kept", Candidate, {.exitCode = 139}, false, Ruling::GoOn},
        {"kept loader itself", RolledBack, {.exitCode = 139}, true, Ruling::GoOn},
        {"ended 0 before the application",
         Candidate,
         {.firstFrame = true, .exitCode = 0},
         true,
         Ruling::EndSession},
        {"stopped", Candidate, {.firstFrame = true, .cutoff = Stop, .exitCode = 143}, true, Ruling::GoOn},
        {"hung, then stopped while it was killed",
         Candidate,
         {.firstFrame = true,
          .cutoff = session::Cutoff::HangLimitPassed,
          .terminationRequested = true,
          .exitCode = 137},
         true,
         Ruling::GoOn},
    };
    // runsKeptNow returns a bool, so the expected ruling is turned into one here: EndSession
    // stands for true, GoOn for false.
    for (const auto& c : cases)
        EXPECT_EQ(session::runsKeptNow(c.choice, c.run, c.keptExists), c.expected == Ruling::EndSession)
            << c.what;
}

// One row from a verdict to what the guard does with its files; Keep means that the verdict
// changes nothing.
struct ActionCase {
    LoaderChoice choice;
    Verdict verdict;
    bool keptExists;
    GuardAction expected;
};

// Only a trial can promote a release or put a failure on record, and the failure is recorded only
// when there is a kept loader to go back to. A Steady run changes nothing whether it proves itself
// or fails. When the kept loader fails after a rollback, the trial's failure says less about the
// release, so the action is ForgetFailure, which takes one failed trial back.
TEST(ReleaseDecision, WhatAVerdictChanges) {
    const ActionCase cases[] = {
        {Candidate, Verdict::Proved, true, GuardAction::Promote},
        {Candidate, Verdict::Proved, false, GuardAction::Promote},
        {Candidate, Verdict::Failed, true, GuardAction::RecordFailure},
        {Candidate, Verdict::Failed, false, GuardAction::Keep},
        {Candidate, Verdict::Stopped, true, GuardAction::Keep},
        {Candidate, Verdict::Open, true, GuardAction::Keep},
        {Steady, Verdict::Failed, true, GuardAction::Keep},
        {Steady, Verdict::Proved, true, GuardAction::Keep},
        {RolledBack, Verdict::Proved, true, GuardAction::Keep},
        {RolledBack, Verdict::Stopped, true, GuardAction::Keep},
        {RolledBack, Verdict::Failed, true, GuardAction::ForgetFailure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session::guardActionFor(c.choice, c.verdict, c.keptExists), c.expected)
            << static_cast<int>(c.choice) << " " << static_cast<int>(c.verdict) << " " << c.keptExists;
}

// How a trial ends, where it ends, and whether a kept loader exists: what
// the guard records and whether the kept loader takes the same start.
struct TrialEnd {
    const char* what;
    LoaderRun run;
    // Decides between the two outcomes of a failed trial: with a kept loader the failure is
    // recorded, without one the action is Keep and there is no second run.
    bool keptExists;
    GuardAction action;
    // What runsKeptNow must answer. It can be false although the failure is recorded, namely once
    // the application was started.
    bool keptNow;
};

// This follows a run through the whole chain instead of one function at a time: judgeRun gives the
// verdict, guardActionFor the action, and runsKeptNow looks at the same run by itself. The two
// answers have to fit together. Exit code 0 before the first frame, for example, is judged Failed,
// is recorded, and gives the same start to the kept loader, just as a crash does.
TEST(ReleaseDecision, ATrialThatEndsShortOfTheWholeJobByAnyCodeIsTriedAgainstTheKeptLoader) {
    constexpr auto Record = GuardAction::RecordFailure;
    constexpr auto Keep = GuardAction::Keep;
    const TrialEnd cases[] = {
        {"0 before the frame", {.exitCode = 0}, true, Record, true},
        {"0 after the frame", {.firstFrame = true, .exitCode = 0}, true, Record, true},
        {"2 before the frame", {.exitCode = 2}, true, Record, true},
        {"2 after the frame", {.firstFrame = true, .exitCode = 2}, true, Record, true},
        {"64 before the frame", {.exitCode = 64}, true, Record, true},
        {"64 after the frame", {.firstFrame = true, .exitCode = 64}, true, Record, true},
        {"1 before the frame", {.exitCode = 1}, true, Record, true},
        {"1 after the frame", {.firstFrame = true, .exitCode = 1}, true, Record, true},
        {"a signal before the frame", {.exitCode = 139}, true, Record, true},
        {"a signal after the frame", {.firstFrame = true, .exitCode = 139}, true, Record, true},
        {"a box before the frame", {.messageBox = true, .exitCode = 3}, true, Record, true},
        {"a box after the frame",
         {.firstFrame = true, .messageBox = true, .exitCode = 3},
         true,
         Record,
         true},
        {"a hang before the frame", {.cutoff = FirstFrameLimit, .exitCode = 137}, true, Record, true},
        {"a hang after the frame",
         {.firstFrame = true, .cutoff = HangLimit, .exitCode = 137},
         true,
         Record,
         true},
        // Its application runs: the kept loader's turn is the next start.
        {"64 after the application",
         {.firstFrame = true, .applicationStarted = true, .exitCode = 64},
         true,
         Record,
         false},
        {"0 after the application, no frame",
         {.applicationStarted = true, .exitCode = 0},
         true,
         Record,
         false},
        // Nothing to go back to: the release is tried until it proves itself.
        {"0 before the frame, nothing kept", {.exitCode = 0}, false, Keep, false},
        {"2 after the frame, nothing kept", {.firstFrame = true, .exitCode = 2}, false, Keep, false},
        {"64 before the frame, nothing kept", {.exitCode = 64}, false, Keep, false},
        {"a signal after the frame, nothing kept", {.firstFrame = true, .exitCode = 139}, false, Keep, false},
        {"a box before the frame, nothing kept", {.messageBox = true, .exitCode = 3}, false, Keep, false},
        {"a hang before the frame, nothing kept",
         {.cutoff = FirstFrameLimit, .exitCode = 137},
         false,
         Keep,
         false},
        {"the whole job",
         {.firstFrame = true, .applicationStarted = true, .exitCode = 0},
         true,
         GuardAction::Promote,
         false},
        {"a stop", {.firstFrame = true, .cutoff = Stop, .exitCode = 143}, true, Keep, false},
    };
    for (const auto& c : cases) {
        // The verdict is not in the table; it is worked out from the run, so a change in judgeRun
        // shows up here as a wrong action.
        EXPECT_EQ(session::guardActionFor(Candidate, session::judgeRun(c.run), c.keptExists), c.action)
            << c.what;
        EXPECT_EQ(session::runsKeptNow(Candidate, c.run, c.keptExists), c.keptNow) << c.what;
    }
}

// Compares the trial's end with that of the kept loader that ran after it. Equal exit codes count
// as the same end even when one run got to its first frame and the other did not, as in the first
// row. Boxes and hangs never match, although their codes 3 and 137 are equal in both runs, and a
// kept loader that still runs has no end to compare.
TEST(ReleaseDecision, TheKeptLoadersEndIsTheDevicesStateOnlyWhenItEndsAsTheTrialDid) {
    const struct {
        const char* what;
        LoaderRun trial, kept;
        bool same;
    } cases[] = {
        {"both 2", {.exitCode = 2}, {.firstFrame = true, .exitCode = 2}, true},
        {"both 64", {.exitCode = 64}, {.exitCode = 64}, true},
        {"both 0 before the application",
         {.firstFrame = true, .exitCode = 0},
         {.firstFrame = true, .exitCode = 0},
         true},
        {"2, then 64", {.exitCode = 2}, {.exitCode = 64}, false},
        {"2, then a crash", {.exitCode = 2}, {.exitCode = 139}, false},
        {"2, then the whole job",
         {.exitCode = 2},
         {.firstFrame = true, .applicationStarted = true, .exitCode = 0},
         false},
        {"2, then a box", {.exitCode = 2}, {.messageBox = true, .exitCode = 3}, false},
        {"boxes", {.messageBox = true, .exitCode = 3}, {.messageBox = true, .exitCode = 3}, false},
        {"hangs",
         {.cutoff = FirstFrameLimit, .exitCode = 137},
         {.cutoff = FirstFrameLimit, .exitCode = 137},
         false},
        {"2, the kept loader still runs", {.exitCode = 2}, {.firstFrame = true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(session::endsTheSameWay(c.trial, c.kept), c.same) << c.what;
}

// Of the codes listed, only 2 and 64 are turned into 1, and only while the kept loader is owed the
// next start; otherwise they pass through. The rest keep their value either way: 0 stays 0, and a
// crash stays 139.
TEST(ReleaseDecision, AnEndThatWouldStopTheUnitBecomesOneWhenTheKeptLoaderIsOwedTheNextStart) {
    const struct {
        int code;
        bool keptNext;
        int expected;
    } cases[] = {{2, true, 1}, {64, true, 1},    {2, false, 2}, {64, false, 64},
                 {0, true, 0}, {139, true, 139}, {3, true, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(session::sessionExitCode(c.code, c.keptNext), c.expected) << c.code << " " << c.keptNext;
}

// The text puts the most telling cause first: a start error, an error box or a passed limit wins
// over the exit code, so a hung loader killed with 137 "stopped answering" and is not "killed by
// signal 9". Otherwise a code above 128 is read as a signal, 139 - 128 = 11, and 2 and 64 get
// their meaning in brackets. The crash and exit code texts end with how far the run got.
TEST(ReleaseDecision, AFailureSaysHowAndWhenInTheRun) {
    const std::pair<LoaderRun, std::string> cases[] = {
        {{.exitCode = 139}, "killed by signal 11 (Segmentation fault) before its first frame"},
        {{.firstFrame = true, .exitCode = 139},
         "killed by signal 11 (Segmentation fault) after its first frame"},
        {{.firstFrame = true, .applicationStarted = true, .exitCode = 134},
         "killed by signal 6 (Aborted) after it started the application"},
        {{.firstFrame = true, .exitCode = 1}, "ended with exit code 1 after its first frame"},
        {{.exitCode = 0}, "ended with exit code 0 before its first frame"},
        {{.exitCode = 2}, "ended with exit code 2 (nothing installed) before its first frame"},
        {{.firstFrame = true, .applicationStarted = true, .exitCode = 64},
         "ended with exit code 64 (bad options) after it started the application"},
        {{.firstFrame = true, .cutoff = HangLimit, .exitCode = 137},
         "stopped answering for 20 s after its first frame"},
        {{.cutoff = FirstFrameLimit, .exitCode = 137}, "no first frame within 30 s"},
        {{.firstFrame = true, .messageBox = true, .exitCode = 143}, "showed an error box"},
        {{.startError = ENOEXEC, .exitCode = 127}, "cannot be started: Exec format error"},
    };
    // The limits go in as first frame limit, then hang limit, and come out in the texts as 30 s
    // and 20 s. Swapping them would still compile, as both are durations.
    for (const auto& [run, expected] : cases) EXPECT_EQ(session::describeFailure(run, 30s, 20s), expected);
}

TEST(ReleaseStatus, KeepsEveryValueToOneLineOfPrintableText) {
    // Filled by position, in an order that is not that of the text below: the trial's release and
    // its trials left come near the end here but before the FAILED lines there. The reason carries
    // a line break, a forged STATE line and a terminal escape; only "died" may get through. The
    // last field is empty, and an empty value gets no line at all.
    session::ReleaseStatus status{
        "rolled-back", "1.1", "1.0", "1.0", "8-cd", "1.1", "12-ab", "died\nSTATE=good\x1b[2J",
        "2",           "1",   "1.1", "1",   ""};
    const std::string text = session::formatReleaseStatus(status);
    EXPECT_EQ(
        text,
        "STATE=rolled-back\nINSTALLED_RELEASE=1.1\nRUNNING_RELEASE=1.0\nKEPT_RELEASE=1.0\nKEPT_IDENTITY=8-"
        "cd\n"
        "TRIAL_RELEASE=1.1\nTRIALS_LEFT=1\nFAILED_RELEASE=1.1\nFAILED_IDENTITY=12-ab\nFAILED_REASON=died\n"
        "FAILED_TRIALS=2\nKEPT_NEXT=1\n");
    // Read back, the text gives the status it was made from, to one line each.
    status.failedReason = "died";
    // The reason was cut when it was written, so the status it is compared with has to be
    // shortened first; the other fields come back as they went in.
    EXPECT_TRUE(session::parseReleaseStatus(text) == status);
    // A line without "=", a key nobody knows and an empty key are passed over without spoiling the
    // lines around them, and a last line that lacks its line break still counts.
    EXPECT_EQ(session::parseReleaseStatus("junk\nSTATE=good\nOTHER=1\n=x\nKEPT_RELEASE=2.0").keptRelease,
              "2.0");
    // An empty name gets a word to stand for it, and a longer text is cut after its first line, so
    // the name fits on one line of the status.
    EXPECT_EQ(session::releaseName(""), "unknown");
    EXPECT_EQ(session::releaseName("1.0.0+fix1\nsecond line"), "1.0.0+fix1");
    // Both texts are 8 bytes long, so the length alone could not tell them apart.
    EXPECT_NE(session::contentIdentity("loader a"), session::contentIdentity("loader b"));
    // The identity starts with the length of the content, here 3 bytes, then a dash. rfind with
    // position 0 looks at the start only, which makes this a test for a prefix.
    EXPECT_EQ(session::contentIdentity("abc").rfind("3-", 0), 0u);
}

// A device's files: the installed loader and its release's name, and the
// guard's folder.
class GuardFiles : public testing::Test {
protected:
    // mkdtemp writes the name it made into the pattern's own buffer, so the pattern has to be a
    // string that can be changed. root_ is set only once the folder exists.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kt7-guard-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The guard's folder starts out empty, and the tests of the first release depend on that:
        // anything put here would make firstRelease false.
        fs::create_directories(root_ / "guard");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Plays the package's installation. It touches nothing in the guard's folder, so a test may
    // install between two calls of folderState without changing the result.
    void install(const std::string& program, const std::string& release) {
        write(root_ / "kt7-loader", program);
        write(root_ / "release", release + "\n");
    }
    // `program` as the kept loader of `release`, which proved itself.
    void keep(const std::string& program, const std::string& release) {
        // The loader and the status belong together: the guard accepts a kept copy only when the
        // identity in the status fits its bytes. The whole status is replaced, so failures
        // recorded earlier are gone after this call.
        write(guard() / "kt7-loader", program);
        write(guard() / "status", "STATE=good\nINSTALLED_RELEASE=" + release +
                                      "\nRUNNING_RELEASE=" + release + "\nKEPT_RELEASE=" + release +
                                      "\nKEPT_IDENTITY=" + session::contentIdentity(program) + "\n");
    }
    // Each call stands for a new start: it returns a fresh guard that knows only what the files
    // say at that moment. What one guard object has recorded reaches the next inspect() through
    // the disk alone, which is how the tests play several starts in a row.
    session::ReleaseGuard inspect() const {
        return session::ReleaseGuard::inspect(guard().string(), (root_ / "kt7-loader").string(),
                                              (root_ / "release").string());
    }
    fs::path guard() const { return root_ / "guard"; }
    // A file that is missing reads as an empty text, so a comparison with the expected content
    // fails without an exception.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The stream is a temporary that is closed at the end of the statement, so the content is in
    // the file before the next line runs. It does not create folders, and a path in a missing one
    // is silently not written; create the folder first.
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // Names with inode and change time: what any write in the folder alters.
    std::set<std::string> folderState() const {
        // A set, because the directory is listed in no particular order. The listing does not go
        // into subfolders: the candidate folder is one entry, whose change time moves when a file
        // inside it is created, renamed or removed.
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

TEST_F(GuardFiles, ACandidateRunsFromItsCopyAndOnceProvedRunsKeptWithoutAWrite) {
    // With another release kept, the installed one is a real trial; an empty folder would make it
    // a first release instead.
    keep("loader 0.9", "0.9");
    install("loader 1.0", "1.0");
    auto first = inspect();
    ASSERT_EQ(first.choice(), Candidate);
    // The copy must exist before loaderFor(Candidate) is of use, as that path leads into the
    // candidate folder and not to the installed file.
    ASSERT_EQ(first.prepareCandidate(), 0);
    EXPECT_EQ(first.loaderFor(Candidate), (guard() / "candidate/kt7-loader").string());
    EXPECT_EQ(read(guard() / "candidate/kt7-loader"), "loader 1.0");
    // apt replaces the installed file while the copy runs: the copy is what is kept.
    install("loader 1.1", "1.1");
    // The guard still holds what it saw at inspect(): it promotes the copy of 1.0 and writes 1.0
    // as the installed release too, although 1.1 is on the disk by now.
    ASSERT_EQ(first.promoteCandidate(), 0);
    EXPECT_EQ(read(guard() / "kt7-loader"), "loader 1.0");
    EXPECT_FALSE(fs::exists(guard() / "candidate/kt7-loader"));
    EXPECT_EQ(read(guard() / "status"),
              "STATE=good\nINSTALLED_RELEASE=1.0\nRUNNING_RELEASE=1.0\nKEPT_RELEASE=1.0\nKEPT_IDENTITY=" +
                  session::contentIdentity("loader 1.0") + "\n");

    // Puts 1.0 back, so that the installed program is the kept one again. With 1.1 still there the
    // next start would be another trial and not Steady.
    install("loader 1.0", "1.0");
    const auto before = folderState();
    auto steady = inspect();
    EXPECT_EQ(steady.choice(), Steady);
    EXPECT_EQ(steady.loaderFor(Steady), (guard() / "kt7-loader").string());
    // Settling has nothing to write, because the promotion already left the status this start
    // would ask for. The comparison after it covers inode and change time, so even a rewrite with
    // the same text would be noticed.
    EXPECT_EQ(steady.settle(steady.choice()), 0);
    EXPECT_EQ(folderState(), before);
}

TEST_F(GuardFiles, ACandidateAlreadyCopiedIsNotWrittenAgain) {
    install("loader 1.0", "1.0");
    ASSERT_EQ(inspect().prepareCandidate(), 0);
    const auto before = folderState();
    // A new guard finds a copy with the installed content and leaves it alone. What counts is the
    // content: once 1.1 is installed, the same call replaces the copy.
    ASSERT_EQ(inspect().prepareCandidate(), 0);
    EXPECT_EQ(folderState(), before);
    install("loader 1.1", "1.1");
    ASSERT_EQ(inspect().prepareCandidate(), 0);
    EXPECT_EQ(read(guard() / "candidate/kt7-loader"), "loader 1.1");
}

TEST_F(GuardFiles, AFailedReleaseIsTriedThreeTimesThenRunsTheKeptLoaderUntilAnotherIsInstalled) {
    keep("loader 1.0", "1.0");
    install("loader 1.1 that crashes", "1.1");
    // Each round is a start of its own, so the count has to survive on the disk. The second
    // argument, false, says that the kept loader is not owed the next start; with true the second
    // round would already find RolledBack.
    for (int trial = 1; trial <= 3; ++trial) {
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
    // The first start after the last trial may still have to bring the status up to date, so the
    // folder's state is taken after it. Only the starts that follow must write nothing.
    EXPECT_EQ(rolledBack.settle(RolledBack), 0);
    const auto before = folderState();
    EXPECT_EQ(inspect().settle(RolledBack), 0);
    EXPECT_EQ(folderState(), before) << "a start in the rolled-back state writes nothing";
    const auto status = session::parseReleaseStatus(read(guard() / "status"));
    EXPECT_EQ(status.state, "rolled-back");
    EXPECT_EQ(status.runningRelease, "1.0");
    EXPECT_EQ(status.failedRelease, "1.1");
    EXPECT_EQ(status.failedTrials, "3");

    // Failures belong to the release that made them. A new release starts at none, so its first
    // failure counts as 1 and not as a fourth.
    install("loader 1.2", "1.2");
    EXPECT_EQ(inspect().choice(), Candidate);
    ASSERT_EQ(inspect().recordFailure("ended with exit code 1", false), 0);
    EXPECT_EQ(inspect().failedTrials(), 1) << "another release counts its own trials";
}

TEST_F(GuardFiles, AFailureAfterTheApplicationStartedGivesTheNextStartToTheKeptLoader) {
    keep("loader 1.0", "1.0");
    install("loader 1.1", "1.1");
    // True records that the next start is owed to the kept loader. One failure alone would leave
    // two trials, so the RolledBack below comes from this flag and not from the count.
    ASSERT_EQ(inspect().recordFailure("killed by signal 11", true), 0);
    auto owed = inspect();
    ASSERT_EQ(owed.choice(), RolledBack);
    // Settling the kept loader's start pays the debt. Without this call the following inspect()
    // would find it still open and roll back again.
    ASSERT_EQ(owed.settle(RolledBack), 0);
    EXPECT_EQ(inspect().choice(), Candidate) << "the trial after the kept loader's start";
}

TEST_F(GuardFiles, WhenTheKeptLoaderFailsTooTheReleasesLastFailureIsForgotten) {
    keep("loader 1.0", "1.0");
    install("loader 1.1", "1.1");
    ASSERT_EQ(inspect().recordFailure("no first frame within 30 s", false), 0);
    ASSERT_EQ(inspect().recordFailure("no first frame within 30 s", false), 0);
    // Takes back one failure, not the whole record: two were recorded, so one is left.
    ASSERT_EQ(inspect().forgetFailure("the kept release 1.0 failed too: no first frame within 30 s"), 0);
    EXPECT_EQ(inspect().failedTrials(), 1);
    // The second call takes the count from 1 to 0. With no failure left the failed release's
    // fields go empty, the state returns to trial with all 3 trials, and the reason given here
    // stays in the status as the device's fault.
    ASSERT_EQ(inspect().forgetFailure("the kept release 1.0 ends the same way: ended with exit code 2"), 0);
    const auto status = session::parseReleaseStatus(read(guard() / "status"));
    EXPECT_EQ(status.state, "trial");
    EXPECT_EQ(status.failedRelease, "");
    EXPECT_EQ(status.failedTrials, "");
    EXPECT_EQ(status.trialRelease, "1.1");
    EXPECT_EQ(status.trialsLeft, "3");
    EXPECT_EQ(status.deviceFault, "the kept release 1.0 ends the same way: ended with exit code 2");
    EXPECT_EQ(inspect().failedTrials(), 0);
    // The release's next failure is its own again.
    ASSERT_EQ(inspect().recordFailure("killed by signal 11", false), 0);
    EXPECT_EQ(session::parseReleaseStatus(read(guard() / "status")).deviceFault, "");
}

TEST_F(GuardFiles, AStatusFromBeforeTheTrialsCountNamesOneFailure) {
    keep("loader 1.0", "1.0");
    install("loader 1.1", "1.1");
    const std::string identity = session::contentIdentity("loader 1.1");
    // The status lacks FAILED_TRIALS, and a failed release without a count is read as one failure.
    // The state alone does not force a rollback: although the file says rolled-back, the start is
    // a trial again.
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
    // Kept to show at the end that settling did write a new status.
    const std::string oldStatus = read(guard() / "status");
    install("loader 1.1", "1.1");
    // The rename reached the disk, the status did not.
    write(guard() / "kt7-loader", "loader 1.1");
    // The kept file no longer fits the identity in the status, but it is the same program as the
    // installed one, which is enough for Steady. Settling then writes the status that was lost,
    // with 1.1 as the kept release.
    auto next = inspect();
    EXPECT_EQ(next.choice(), Steady);
    EXPECT_EQ(next.settle(next.choice()), 0);
    EXPECT_EQ(session::parseReleaseStatus(read(guard() / "status")).keptRelease, "1.1");
    EXPECT_NE(read(guard() / "status"), oldStatus);
}

TEST_F(GuardFiles, TheReleaseFoundInAnEmptyFolderIsKeptBeforeItRuns) {
    install("loader 1.0", "1.0");
    auto first = inspect();
    ASSERT_TRUE(first.firstRelease());
    // Keeps the installed loader and writes the status in one step, with no trial before it. The
    // same guard object changes its answer with it: its choice is Steady from here on, and the
    // path leads to the kept copy.
    ASSERT_EQ(first.keepFirstRelease(), 0);
    EXPECT_EQ(first.choice(), Steady);
    EXPECT_EQ(first.loaderFor(first.choice()), (guard() / "kt7-loader").string());
    EXPECT_EQ(read(guard() / "kt7-loader"), "loader 1.0");
    EXPECT_EQ(read(guard() / "status"),
              "STATE=good\nINSTALLED_RELEASE=1.0\nRUNNING_RELEASE=1.0\nKEPT_RELEASE=1.0\nKEPT_IDENTITY=" +
                  session::contentIdentity("loader 1.0") + "\n");
    const auto before = folderState();
    auto next = inspect();
    EXPECT_FALSE(next.firstRelease());
    EXPECT_EQ(next.choice(), Steady);
    EXPECT_EQ(next.settle(next.choice()), 0);
    EXPECT_EQ(folderState(), before) << "the next start writes nothing";
    // A bad release while the first has not yet done a whole start: it has one to go back to.
    install("loader 1.1 that crashes", "1.1");
    // Had the first release not been kept, this would be a candidate with nothing behind it, and
    // its failure would not even be recorded.
    EXPECT_EQ(inspect().choice(), Candidate);
    EXPECT_TRUE(inspect().keptExists());
}

TEST_F(GuardFiles, OnlyAFolderThatHeldNothingKeepsTheInstalledReleaseUntried) {
    install("loader 1.1", "1.1");
    // An older helper's trial of the first release: its copy, no status.
    fs::create_directories(guard() / "candidate");
    // A leftover copy is enough to make the folder count as used. The installed release then has
    // to go through a trial like any other.
    write(guard() / "candidate/kt7-loader", "loader 1.0");
    EXPECT_FALSE(inspect().firstRelease());
    EXPECT_EQ(inspect().choice(), Candidate);
    fs::remove_all(guard() / "candidate");
    // A status that names a kept loader that is gone.
    keep("loader 1.0", "1.0");
    // The folder now holds a status but no loader, which still means that something was kept here
    // once. Only when the status is removed as well does the installed release count as the first.
    fs::remove(guard() / "kt7-loader");
    EXPECT_FALSE(inspect().firstRelease());
    fs::remove(guard() / "status");
    EXPECT_TRUE(inspect().firstRelease());
}

TEST_F(GuardFiles, TheStatusSaysWhatRunsWhichReleaseIsOnTrialAndItsTrialsLeft) {
    keep("loader 1.0", "1.0");
    // An older release's failure on record.
    install("loader 1.05", "1.05");
    // Leaves one failure on record for 1.05, which must not reduce the trials of 1.1 below.
    ASSERT_EQ(inspect().recordFailure("killed by signal 11", false), 0);
    install("loader 1.1", "1.1");
    using Fields = std::map<std::string, std::string>;
    // Reads the file again on each call, so every comparison sees what is on the disk and not what
    // a guard object remembers. A field with no line in the status appears as an empty text.
    const auto fields = [&] {
        const auto s = session::parseReleaseStatus(read(guard() / "status"));
        return Fields{{"STATE", s.state},     {"RUNNING", s.runningRelease}, {"TRIAL", s.trialRelease},
                      {"LEFT", s.trialsLeft}, {"FAILED", s.failedRelease},   {"TRIALS", s.failedTrials},
                      {"KEPT", s.keptRelease}};
    };
    // One start of a trial up to the point where the loader runs: settle(Candidate) is what writes
    // the trial state. The guard is returned so that the caller can record how the run ended. The
    // checks are EXPECT because ASSERT needs a function that returns nothing.
    const auto trial = [&] {
        auto start = inspect();
        EXPECT_EQ(start.choice(), Candidate);
        EXPECT_EQ(start.settle(Candidate), 0);
        return start;
    };
    auto first = trial();
    EXPECT_EQ(fields(), (Fields{{"STATE", "trial"},
                                {"RUNNING", "1.1"},
                                {"TRIAL", "1.1"},
                                {"LEFT", "3"},
                                {"FAILED", ""},
                                {"TRIALS", ""},
                                {"KEPT", "1.0"}}))
        << "the older release's failure is gone once another runs";
    // The status moves to rolled-back with the kept 1.0 as the running release although 2 trials
    // are left, while TRIAL still names 1.1. The state tells what runs now, not that the release
    // has been given up.
    ASSERT_EQ(first.recordFailure("ended with exit code 2 (nothing installed) before its first frame", false),
              0);
    EXPECT_EQ(fields(), (Fields{{"STATE", "rolled-back"},
                                {"RUNNING", "1.0"},
                                {"TRIAL", "1.1"},
                                {"LEFT", "2"},
                                {"FAILED", "1.1"},
                                {"TRIALS", "1"},
                                {"KEPT", "1.0"}}));
    // The same release starts again, so its failure stays on record this time, and the trials left
    // are 3 - 1 = 2.
    auto second = trial();
    EXPECT_EQ(fields(), (Fields{{"STATE", "trial"},
                                {"RUNNING", "1.1"},
                                {"TRIAL", "1.1"},
                                {"LEFT", "2"},
                                {"FAILED", "1.1"},
                                {"TRIALS", "1"},
                                {"KEPT", "1.0"}}));
    ASSERT_EQ(second.recordFailure("killed by signal 11", false), 0);
    ASSERT_EQ(trial().recordFailure("killed by signal 11", false), 0);
    auto out = inspect();
    ASSERT_EQ(out.choice(), RolledBack);
    // The third failure used up the trials, so now the trial's release is empty, none are left and
    // the state is rolled-back for good, until another release is installed.
    ASSERT_EQ(out.settle(RolledBack), 0);
    EXPECT_EQ(fields(), (Fields{{"STATE", "rolled-back"},
                                {"RUNNING", "1.0"},
                                {"TRIAL", ""},
                                {"LEFT", "0"},
                                {"FAILED", "1.1"},
                                {"TRIALS", "3"},
                                {"KEPT", "1.0"}}));
}

// The folder is root's; what can still change a kept copy is the flash.
TEST_F(GuardFiles, AKeptCopyThatIsNotWhatWasKeptNeverRuns) {
    keep("loader 1.0", "1.0");
    install("loader 1.1", "1.1");
    // The status still holds the identity of the original bytes, so the copy no longer fits it.
    // Nor is it the installed program, which is what separates this from a promotion cut short,
    // where the start is Steady.
    write(guard() / "kt7-loader", "loader 1.0 with a bit flipped");
    auto start = inspect();
    EXPECT_TRUE(start.keptRejected());
    // A rejected copy counts as no kept loader at all, so it can be neither a fallback nor the
    // next loader to run.
    EXPECT_FALSE(start.keptExists());
    EXPECT_EQ(start.choice(), Candidate) << "the installed release, on a trial of its own";
    // Lost with the status, the identity cannot vouch for any copy either.
    keep("loader 1.0", "1.0");
    // The copy itself is intact here; without its recorded identity it is still not accepted.
    fs::remove(guard() / "status");
    EXPECT_FALSE(inspect().keptExists());
}

TEST_F(GuardFiles, AWriteThatFailsIsReportedAndTheKeptLoaderStaysWhole) {
    keep("loader 1.0", "1.0");
    install("loader 1.1", "1.1");
    // Something in the temporary's place that cannot be removed as a file.
    fs::create_directories(guard() / "candidate/kt7-loader.part");
    // The failure comes back as an errno value. The copy is built under the .part name, so with
    // that name taken nothing appears at the candidate's own path, and the kept loader and its
    // status are left as they were.
    EXPECT_EQ(inspect().prepareCandidate(), EEXIST);
    EXPECT_FALSE(fs::exists(guard() / "candidate/kt7-loader"));
    EXPECT_EQ(read(guard() / "kt7-loader"), "loader 1.0");
    EXPECT_EQ(session::parseReleaseStatus(read(guard() / "status")).keptRelease, "1.0");
}

}  // namespace
