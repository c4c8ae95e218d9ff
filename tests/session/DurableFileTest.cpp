// The release guard's files when their writing fails: the old file stays
// whole and nothing of the attempt is left beside it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "session/guard/DurableFile.h"
#include "tests/support/SystemCallFaults.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

struct FailedReplacement {
    const char* name;
    std::string file;  // inside the test's folder
    bool writesTakeNothing;
    int expected;
};

void PrintTo(const FailedReplacement& row, std::ostream* out) {
    *out << row.name;
}

class FailedDurableReplacement : public testing::TestWithParam<FailedReplacement> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kt7-durable-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        kt7test::restoreSystemCalls();
        fs::remove_all(folder_);
    }
    fs::path folder_;
};

TEST_P(FailedDurableReplacement, LeavesTheOldFileWholeAndNoTemporary) {
    const FailedReplacement& row = GetParam();
    std::ofstream(folder_ / "status") << "STATE=good\n";
    fs::permissions(folder_ / "status", fs::perms(0644));
    // Many times over, not for ever: a writer that asked again after a write
    // that took nothing would get through once they are used up, and fail
    // here instead of hanging.
    if (row.writesTakeNothing) kt7test::answerCall<&platform::HostCalls::write>(0, 1000);
    const int error = session::replaceFile((folder_ / row.file).string(), "STATE=trial\n", 0644, true);
    kt7test::restoreSystemCalls();
    EXPECT_EQ(error, row.expected) << std::strerror(error);
    EXPECT_EQ(slurp(folder_ / "status"), "STATE=good\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder_))
        names.push_back(fs::relative(entry.path(), folder_).string());
    EXPECT_EQ(names, std::vector<std::string>{"status"});
}

INSTANTIATE_TEST_SUITE_P(
    DurableFile, FailedDurableReplacement,
    testing::Values(FailedReplacement{"aWriteThatTakesNothing", "status", true, ENOSPC},
                    FailedReplacement{"aMissingFolder", "missing/status", false, ENOENT}),
    [](const testing::TestParamInfo<FailedReplacement>& info) { return std::string(info.param.name); });

}  // namespace
