// The pictures compiled into the program, found the way the loader finds them.
#include <gtest/gtest.h>

#include "Common/Utils/OpenGL/ImageKit.h"
#include "platform/resources/resources_testing.h"
#include "platform/testing/testing.h"
#include "platform/win32.h"
#include "tests/support/SystemCallFaults.h"

namespace {

// A view of one resource's bytes, which the holder does not free. Null data with size 0 means that
// the lookup failed.
struct ResourceBytes {
    const uint8_t* data;
    DWORD size;
};

// Looks the picture up by its number under the type "PNG" and uses the result of LoadResource
// directly as the address of the bytes. A failed lookup returns early, so callers check data
// before they decode or index it.
ResourceBytes load(int id) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(static_cast<UINT>(id)), u"PNG");
    if (resource == nullptr) return {nullptr, 0};
    return {static_cast<const uint8_t*>(LoadResource(module, resource)), SizeofResource(module, resource)};
}

// Injected faults and added resources are process-wide, so both are dropped after each test, also
// when an ASSERT has ended it early.
class Resources : public ::testing::Test {
protected:
    void TearDown() override {
        platform::testing::reset();
        platform::testing::clearAddedResources();
    }
};

}  // namespace

TEST_F(Resources, EveryPictureHasTheSizeAndChannelsTheScreensExpect) {
    const struct {
        int id;
        uint32_t width, height;
        ImageKit::ColorType type;
    } pictures[] = {
        {107, 800, 482, ImageKit::ColorType::rgb},  {108, 1024, 1024, ImageKit::ColorType::rgb},
        {114, 378, 60, ImageKit::ColorType::rgba},  {115, 378, 60, ImageKit::ColorType::rgba},
        {116, 378, 60, ImageKit::ColorType::rgba},  {117, 378, 60, ImageKit::ColorType::rgba},
        {118, 796, 480, ImageKit::ColorType::rgba},
    };
    for (const auto& picture : pictures) {
        const ResourceBytes bytes = load(picture.id);
        // ASSERT rather than EXPECT: without bytes, or without a decoded picture, the checks below
        // would have nothing to compare.
        ASSERT_NE(bytes.data, nullptr) << picture.id;
        ImageKit kit;
        ASSERT_TRUE(kit.decode(bytes.data, bytes.size, ImageKit::Format::png)) << picture.id;
        EXPECT_EQ(kit.width(), picture.width) << picture.id;
        EXPECT_EQ(kit.height(), picture.height) << picture.id;
        EXPECT_EQ(kit.colorType(), picture.type) << picture.id;
    }
}

// The rows with a wrong type use 108, which exists under "PNG", so only the type can be at fault.
// They show that the type must match in full and in case: "png" and "PNGX" both miss. The string
// name "108" is not taken for the number 108 either.
TEST_F(Resources, ReportsAMissingTypeOrNameWithItsOwnError) {
    const struct {
        const char* what;
        LPCWSTR name;
        LPCWSTR type;
        DWORD error;
    } cases[] = {
        {"unknown identifier", MAKEINTRESOURCEW(109), u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"other type", MAKEINTRESOURCEW(108), u"BMP", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"type in other case", MAKEINTRESOURCEW(108), u"png", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"type with a suffix", MAKEINTRESOURCEW(108), u"PNGX", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"integer type", MAKEINTRESOURCEW(108), MAKEINTRESOURCEW(10), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"string name", u"108", u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // Several rows in a row expect the same code, so it is cleared first; otherwise a call
        // that set no error could pass on the code left by the row before.
        SetLastError(0);
        EXPECT_EQ(FindResourceW(nullptr, c.name, c.type), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST_F(Resources, RefusesHandlesItDidNotGiveOut) {
    int notAResource = 0;
    // A valid, non-null address that FindResourceW never returned, so a check for null alone would
    // not refuse it.
    HRSRC bogus = reinterpret_cast<HRSRC>(&notAResource);
    EXPECT_EQ(SizeofResource(nullptr, bogus), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(LoadResource(nullptr, bogus), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
}

TEST_F(Resources, InjectedFailuresFailEachCall) {
    // Looked up before any fault is armed, because the SizeofResource and LoadResource rows need a
    // genuine handle to show that the injected fault is what fails them.
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(107), u"PNG");
    ASSERT_NE(resource, nullptr);
    const struct {
        const char* name;
        kt7test::CallFault fault;
        std::function<bool()> failed;
    } calls[] = {
        {"FindResourceW", kt7test::callFault<&platform::Win32Calls::FindResourceW>,
         [] { return FindResourceW(nullptr, MAKEINTRESOURCEW(107), u"PNG") == nullptr; }},
        {"SizeofResource", kt7test::callFault<&platform::Win32Calls::SizeofResource>,
         [&] { return SizeofResource(nullptr, resource) == 0; }},
        {"LoadResource", kt7test::callFault<&platform::Win32Calls::LoadResource>,
         [&] { return LoadResource(nullptr, resource) == nullptr; }},
    };
    for (const auto& call : calls) {
        // Arms one failure with a chosen error code. The call in failed() uses it up, and the code
        // is read straight afterwards, before another call can change it.
        call.fault(1, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_TRUE(call.failed()) << call.name;
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY) << call.name;
    }
    // LoadResource was the last call armed; that it works again shows the fault lasted for one
    // call only.
    EXPECT_NE(LoadResource(nullptr, resource), nullptr);
}

TEST_F(Resources, AddedResourcesAreFoundAfterTheProgramsOwn) {
    // 500 is not one of the program's own pictures, so the three bytes can only come from the
    // added set. The same lookup gives null once that set is cleared.
    platform::testing::addResource(500, u"PNG", {1, 2, 3});
    const ResourceBytes bytes = load(500);
    ASSERT_NE(bytes.data, nullptr);
    EXPECT_EQ(bytes.size, 3u);
    EXPECT_EQ(bytes.data[2], 3);
    platform::testing::clearAddedResources();
    EXPECT_EQ(load(500).data, nullptr);
}
