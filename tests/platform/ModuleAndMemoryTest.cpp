// The module's device path and local memory blocks.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/files/device_root.h"
#include "platform/win32.h"

namespace {

// Checks what the platform layer reports about the running program's own file and how its local
// memory blocks behave. The expected paths are worked out independently, from the link the kernel
// keeps at /proc/self/exe, and then compared with what GetModuleFileNameW returns under different
// device roots. The device root is shared by the whole process, so the fixture remembers it and
// puts it back after each of its tests.
std::string executablePath() {
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // returns -1 and yields an empty string, which the test asserts against.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// Each byte becomes one UTF-16 unit without decoding, which is right only for ASCII text.
std::u16string widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::u16string backslashed(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return widen(path);
}

std::u16string moduleFileName() {
    WCHAR buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::u16string(buffer, length);
}

class ModuleFileNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A new, empty folder: it cannot hold the test executable, wherever the
        // build tree lies (even under the system's temporary folder).
        std::string pattern = ::testing::TempDir() + "kt7-module-XXXXXX";
        // mkdtemp fills in the X characters in place, so emptyRoot_ is set afterwards. If it
        // fails, emptyRoot_ stays empty and TearDown removes nothing.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        emptyRoot_ = pattern;
    }
    void TearDown() override {
        platform::setDeviceRoot(previousRoot_);
        if (!emptyRoot_.empty()) rmdir(emptyRoot_.c_str());
    }
    // Read while the fixture is constructed, before a test body can change the root.
    std::string previousRoot_ = platform::deviceRoot();
    std::string emptyRoot_;
};

TEST_F(ModuleFileNameTest, IsTheExecutablesDevicePath) {
    const std::string exe = executablePath();  // an ASCII build path
    ASSERT_FALSE(exe.empty());
    // For /build/tests/run this gives folder /build/tests, parent /build, name run and folderName
    // tests. With /build as the root, the expected device path is \tests\run.
    const std::string folder = exe.substr(0, exe.rfind('/'));
    const std::string parent = folder.substr(0, folder.rfind('/'));
    const std::string name = exe.substr(exe.rfind('/') + 1);
    const std::string folderName = folder.substr(folder.rfind('/') + 1);

    ASSERT_TRUE(platform::setDeviceRoot("/"));
    EXPECT_EQ(moduleFileName(), backslashed(exe));
    ASSERT_TRUE(platform::setDeviceRoot(parent));
    EXPECT_EQ(moduleFileName(), u"\\" + widen(folderName) + u"\\" + widen(name));
    // Outside the root the executable is seen at the root's top.
    ASSERT_TRUE(platform::setDeviceRoot(emptyRoot_));
    EXPECT_EQ(moduleFileName(), u"\\" + widen(name));
}

TEST_F(ModuleFileNameTest, ATooSmallBufferGetsATerminatedBeginning) {
    ASSERT_TRUE(platform::setDeviceRoot(emptyRoot_));
    const std::u16string full = moduleFileName();
    // The name must be longer than the buffer of 4 below, or nothing would be cut off.
    ASSERT_GT(full.size(), 4u);
    WCHAR buffer[4];
    SetLastError(0);
    // On truncation the result is the buffer size: three units of the path and the terminator that
    // takes the fourth place.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buffer), full.substr(0, 3));
}

TEST(ModuleHandle, TheProgramsModuleIsNotNullAndNamesItsFile) {
    const HMODULE module = GetModuleHandleW(nullptr);
    ASSERT_NE(module, nullptr);
    WCHAR buffer[MAX_PATH];
    EXPECT_GT(GetModuleFileNameW(module, buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetModuleHandleW(u"other.dll"), nullptr);
}

TEST(LocalMemory, BlocksAreZeroFilledAndFreedOnce) {
    auto* block = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << i;
    block[10] = 1;
    EXPECT_EQ(LocalFree(block), nullptr);

    // A second release, or of something never allocated, fails and hands the pointer back.
    SetLastError(0);
    EXPECT_EQ(LocalFree(block), block);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    int local = 0;
    EXPECT_EQ(LocalFree(&local), &local);
    // Null comes back as null, which is also the result of a successful release.
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
