// What the screen shows where a window of ours is, from its map and from an
// uncovering through its paint cycle: the server paints no background, and
// the class brush appears only where the window procedure leaves
// WM_ERASEBKGND to DefWindowProcW.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "WindowTestSupport.h"
#include "XTestSupport.h"
#include "tests/support/ScreenColours.h"

using namespace windowtest;
using testsupport::coloursIn;
using testsupport::hexColour;
using testsupport::PlainWindow;

namespace {

constexpr RECT area{120, 90, 440, 290};
constexpr unsigned long beneathColour = 0x204080;  // on the screen before the window
constexpr unsigned long coverColour = 0x2e7d32;    // a window that covers it for a while
constexpr unsigned long windowColour = 0xffffff;   // the brush COLOR_WINDOW + 1

// fErase of every BeginPaint, in order.
std::vector<BOOL>& eraseFlags() {
    static std::vector<BOOL> flags;
    return flags;
}

LRESULT paintNothing(HWND window) {
    PAINTSTRUCT paint;
    if (BeginPaint(window, &paint) != nullptr) {
        eraseFlags().push_back(paint.fErase);
        EndPaint(window, &paint);
    }
    return 0;
}

// The loader's way: nothing is erased, and the painter (which here draws
// nothing) makes every picture.
LRESULT keepsTheScreen(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 0;
        case WM_PAINT:
            return paintNothing(window);
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT leavesErasingToDefault(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) return paintNothing(window);
    return DefWindowProcW(window, message, wParam, lParam);
}

struct Case {
    const char* name;
    WNDPROC procedure;
    bool brush;  // COLOR_WINDOW + 1, or none
    // The area takes the brush's colour and the painter is told that the
    // background is erased; otherwise the area keeps what was there.
    bool brushPainted;
};

void PrintTo(const Case& row, std::ostream* out) {
    *out << row.name;
}

void syncPlatform() {
    XSync(static_cast<Display*>(platform::eglNative(GetDC(nullptr), nullptr).display), False);
}

// The area's colours over about 200 ms: once before the platform handles any
// message, then while it handles them, and once it has handled them all.
std::vector<std::string> watch(Display* user) {
    std::vector<std::string> samples;
    const auto start = std::chrono::steady_clock::now();
    while (millisecondsSince(start) < 200) {
        syncPlatform();
        samples.push_back(coloursIn(user, area));
        pumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pumpMessages();
    syncPlatform();
    samples.push_back(coloursIn(user, area));
    return samples;
}

class WindowBackground : public WindowTest, public ::testing::WithParamInterface<Case> {
protected:
    HWND showWindowOfCase() {
        const Case& row = GetParam();
        const std::u16string className = u"KT7 Background " + std::u16string(row.brush ? u"brush " : u"") +
                                         (row.procedure == keepsTheScreen ? u"kept" : u"default");
        WNDCLASSW existing{};
        if (!GetClassInfoW(nullptr, className.c_str(), &existing)) {
            WNDCLASSW windowClass{};
            windowClass.style = CS_HREDRAW | CS_VREDRAW;
            windowClass.lpfnWndProc = row.procedure;
            windowClass.lpszClassName = className.c_str();
            if (row.brush)
                windowClass.hbrBackground =
                    reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
            if (RegisterClassW(&windowClass) == 0) return nullptr;
        }
        return keep(CreateWindowExW(0, className.c_str(), u"KT7 background test", WS_VISIBLE, area.left,
                                    area.top, area.right - area.left, area.bottom - area.top, nullptr,
                                    nullptr, GetModuleHandleW(nullptr), nullptr));
    }

    // What the area showed before and what it shows after the paint cycle.
    void expectPainted(const std::vector<std::string>& samples, unsigned long before) {
        const std::string was = hexColour(before);
        const std::string after = GetParam().brushPainted ? hexColour(windowColour) : was;
        EXPECT_EQ(samples.front(), was) << "the server painted the window";
        EXPECT_EQ(samples.back(), after);
        std::string others;
        for (const std::string& sample : samples) {
            if (sample != was && sample != after) others += sample + "; ";
        }
        EXPECT_EQ(others, "") << "the area showed other colours on the way";
        ASSERT_FALSE(eraseFlags().empty()) << "no paint cycle ran";
        EXPECT_EQ(eraseFlags().front(), GetParam().brushPainted ? FALSE : TRUE);
    }

    FakeUser user;
};

TEST_P(WindowBackground, OnlyDefWindowProcPaintsTheClassBrushAtMapAndUncovering) {
    PlainWindow beneath(user.display(), area, beneathColour);
    beneath.show();
    ASSERT_EQ(coloursIn(user.display(), area), hexColour(beneathColour));
    eraseFlags().clear();

    ASSERT_NE(showWindowOfCase(), nullptr);
    expectPainted(watch(user.display()), beneathColour);

    PlainWindow cover(user.display(), area, coverColour);
    cover.show();
    ASSERT_EQ(coloursIn(user.display(), area), hexColour(coverColour));
    pumpMessages();
    eraseFlags().clear();
    cover.hide();
    expectPainted(watch(user.display()), coverColour);
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, WindowBackground,
    ::testing::Values(Case{"HandlesEraseAndDrawsNothing", keepsTheScreen, true, false},
                      Case{"LeavesEraseToDefWindowProc", leavesErasingToDefault, true, true},
                      Case{"LeavesEraseToDefWindowProcWithoutBrush", leavesErasingToDefault, false, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
