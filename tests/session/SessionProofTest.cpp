// The start's proof as session-client publishes it for the system's trial
// boot: written once a run of any loader has made the whole start, never for
// a run that fell short of it, and never at any cost to the start itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/session/GuardedDevice.h"

namespace {

using namespace sessiontest;
using namespace std::chrono_literals;

// A start on a device that keeps release 1.0 and has 1.0 or 1.1 installed.
struct Start {
    const char* name;
    std::string kept;       // the kept loader's words
    std::string installed;  // release 1.1's words; none: 1.0 is installed, the kept loader itself
    std::string runs;       // the releases whose loaders ran, in order
    int exitCode;           // the helper's
    std::string keptAfter;  // the kept release once the start is over
    std::string proof;      // the proof file's text; none: no file
};

const Start starts[] = {
    {"SteadyStartProves", "0 ready ping started", "", "1.0\n", 0, "1.0", "RELEASE=1.0\n"},
    {"CandidateProvesAndIsPromoted", "0 ready ping started", "0 ready ping started", "1.1\n", 0, "1.1",
     "RELEASE=1.1\n"},
    // The kept loader proves the system, whatever the installed release did;
    // the file names the release installed on it all the same.
    {"KeptLoaderProvesAfterAFailedTrial", "0 ready ping started", "1 ready", "1.1\n1.0\n", 0, "1.0",
     "RELEASE=1.1\n"},
    {"SteadyStartEndsBeforeTheApplicationStarted", "0 ready ping", "", "1.0\n", 0, "1.0", ""},
    {"SteadyStartCrashes", "0 ready ping crash", "", "1.0\n", 128 + SIGSEGV, "1.0", ""},
    {"SteadyStartEndsWithAnErrorAfterTheApplicationStarted", "1 ready ping started", "", "1.0\n", 1, "1.0",
     ""},
    // Its application runs on, so the kept loader waits for the next start.
    {"CandidateCrashesAfterStartingTheApplication", "0 ready ping started", "0 ready ping started crash",
     "1.1\n", 128 + SIGSEGV, "1.0", ""},
    {"CandidateCrashesAndTheKeptLoaderEndsShortToo", "0 ready ping", "0 ready ping crash", "1.1\n1.0\n", 0,
     "1.0", ""},
};

// What a start leaves behind, besides the proof.
struct Outcome {
    int exitCode = -1;
    std::string runs;
    std::string journal;
    // Every file under the device's root but the proof's folder, with its content.
    std::map<fs::path, std::string> files;
};

class ProofOfStart : public Device {
protected:
    // A device fresh for `start`: its guard's folder holds only the kept
    // loader and its status, and the proof's folder is empty.
    void prepare(const Start& start) {
        fs::remove_all(root_ / "guard");
        fs::create_directories(root_ / "guard");
        fs::remove_all(proofFolder());
        fs::create_directories(proofFolder());
        keep("1.0", start.kept);
        if (start.installed.empty()) {
            placeFile(installed(), kept());
            writeRelease("1.0");
        } else {
            installBuild("1.1", start.installed);
        }
        service_->drain();
    }
    // KT7_SESSION_PROOF_FILE as `proof` says; none: unset.
    RunOptions proofOptions(const std::optional<std::string>& proof) const {
        RunOptions run = options("5", "2");
        if (proof) run.environment.push_back("KT7_SESSION_PROOF_FILE=" + *proof);
        return run;
    }
    Outcome runToItsEnd(const std::optional<std::string>& proof) {
        Outcome outcome;
        {
            SessionRun run({"0"}, proofOptions(proof));
            outcome.exitCode = run.waitForHelperExit(15s);
            outcome.runs = slurp(run.folder() / "runs");
            outcome.journal = run.standardError();
        }
        for (auto entry = fs::recursive_directory_iterator(root_);
             entry != fs::recursive_directory_iterator(); ++entry) {
            if (entry->path() == proofFolder()) {
                entry.disable_recursion_pending();
                continue;
            }
            outcome.files[entry->path()] = entry->is_regular_file() ? slurp(entry->path()) : "";
        }
        return outcome;
    }
    fs::path proofFolder() const { return root_ / "kt7-system"; }
    fs::path proofFile() const { return proofFolder() / "proven"; }
    std::vector<fs::path> proofFolderHolds() const {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(proofFolder()))
            names.push_back(entry.path().filename());
        return names;
    }
};

class ProvedOrNot : public ProofOfStart, public testing::WithParamInterface<Start> {};

TEST_P(ProvedOrNot, OnlyAWholeStartOfAnyLoaderIsPublishedWithTheInstalledRelease) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    const Start& start = GetParam();
    prepare(start);
    const Outcome outcome = runToItsEnd(proofFile().string());
    EXPECT_EQ(outcome.exitCode, start.exitCode) << outcome.journal;
    EXPECT_EQ(outcome.runs, start.runs) << outcome.journal;
    EXPECT_EQ(status().keptRelease, start.keptAfter) << slurp(root_ / "guard/status");
    if (start.proof.empty()) {
        EXPECT_EQ(proofFolderHolds(), std::vector<fs::path>{});
    } else {
        // The whole file and nothing beside it: the temporary was renamed over it.
        EXPECT_EQ(proofFolderHolds(), std::vector<fs::path>{"proven"});
        EXPECT_EQ(slurp(proofFile()), start.proof);
    }
    EXPECT_EQ(outcome.journal.find("proof"), std::string::npos) << outcome.journal;
}

INSTANTIATE_TEST_SUITE_P(SessionClient, ProvedOrNot, testing::ValuesIn(starts),
                         [](const testing::TestParamInfo<Start>& info) {
                             return std::string(info.param.name);
                         });

// A proof the helper is not asked for, or cannot write.
struct Place {
    const char* name;
    std::optional<std::string> proof;  // KT7_SESSION_PROOF_FILE under the device's root; none: unset
    bool folderInItsPlace;             // a folder stands where the file would be
    std::string error;                 // the write's error, said once for a proved run; none: nothing said
};

TEST_F(ProofOfStart, AProofNotAskedForOrWithoutAPlaceChangesNothingOfTheStart) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    const std::string inProofFolder = proofFile().string();
    const Place places[] = {
        {"Unset", std::nullopt, false, ""},
        {"Empty", "", false, ""},
        {"FolderMissing", (root_ / "absent/proven").string(), false, "No such file or directory"},
        {"FolderInItsPlace", inProofFolder, true, "Is a directory"},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        // The same start with its proof written where it belongs.
        prepare(start);
        const Outcome written = runToItsEnd(inProofFolder);
        ASSERT_EQ(written.exitCode, start.exitCode) << written.journal;
        const std::string status = slurp(root_ / "guard/status");
        for (const Place& place : places) {
            SCOPED_TRACE(place.name);
            prepare(start);
            if (place.folderInItsPlace) fs::create_directories(proofFile() / "held");
            Outcome outcome = runToItsEnd(place.proof);
            const std::string line = "session-client: cannot write the start's proof " +
                                     place.proof.value_or("") + ": " + place.error + "\n";
            if (!start.proof.empty() && !place.error.empty()) {
                const std::size_t at = outcome.journal.find(line);
                ASSERT_NE(at, std::string::npos) << outcome.journal;
                outcome.journal.erase(at, line.size());
            }
            EXPECT_EQ(outcome.exitCode, written.exitCode);
            EXPECT_EQ(outcome.runs, written.runs);
            EXPECT_EQ(outcome.journal, written.journal);
            // The guard's memory, the kept loader and every other file, and
            // no temporary left anywhere.
            EXPECT_EQ(slurp(root_ / "guard/status"), status);
            EXPECT_EQ(outcome.files, written.files);
            EXPECT_EQ(proofFolderHolds(),
                      place.folderInItsPlace ? std::vector<fs::path>{"proven"} : std::vector<fs::path>{});
        }
    }
}

// The promotion's write fails (a folder stands in the kept loader's place):
// the system's trial still learns that the start was whole.
TEST_F(ProofOfStart, ACandidateWhosePromotionFailsStillProvesTheStart) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    // It waits before its first frame, while the kept loader's place is taken.
    const Start start{
        "PromotionFails", "0 ready ping started", "0 wait=700 ready ping started", "1.1\n", 0, "1.0",
        "RELEASE=1.1\n"};
    prepare(start);
    SessionRun run({"0"}, proofOptions(proofFile().string()));
    ASSERT_TRUE(run.waitForStart()) << run.standardError();
    // The loader and what it starts never see where the proof goes.
    const std::string environment = slurp("/proc/" + std::to_string(*run.pidOf("loader")) + "/environ");
    EXPECT_EQ(environment.find("KT7_SESSION_PROOF_FILE"), std::string::npos);
    fs::remove(root_ / "guard/kt7-loader");
    fs::create_directories(root_ / "guard/kt7-loader/held");
    EXPECT_EQ(run.waitForHelperExit(10s), start.exitCode) << run.standardError();
    EXPECT_EQ(slurp(run.folder() / "runs"), start.runs);
    EXPECT_NE(run.standardError().find("session-client: cannot write the kept loader: "), std::string::npos)
        << run.standardError();
    EXPECT_EQ(slurp(proofFile()), start.proof);
    EXPECT_TRUE(fs::is_directory(root_ / "guard/kt7-loader"));
    EXPECT_EQ(status().keptRelease, start.keptAfter);
}

}  // namespace
