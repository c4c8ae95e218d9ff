// The chooser on a real 800-pixel-wide window with both applications installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenes/MenuScene.h"
#include "scenes/ShortcutScene.h"
#include "tests/app/LoaderFixture.h"

namespace {

using kt7test::LoaderFixture;
using kt7test::LoaderWithBothApplications;
using kt7test::Mirta;
using kt7test::Valmore;
using kt7test::wide;

// Opens the chooser and empties the message queue before each test, so that whatever is delivered
// or due afterwards comes from the test's own input.
class Chooser : public LoaderWithBothApplications {
protected:
    void SetUp() override {
        LoaderWithBothApplications::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the lines below would go on without a usable window.
        if (HasFatalFailure()) return;
        // The expected button positions hold for this width only: (800 - 378) / 2 = 211.
        ASSERT_EQ(window->clientSize().width, 800);
        window->switchToMenu();
        menu = current<MenuScene>();
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->buttonList().size(), 2u);
        // The switch's own paint and start timer.
        while (deliverOne()) {
        }
    }

    std::vector<bool> highlights() const {
        std::vector<bool> result;
        for (const auto& button : menu->buttonList()) result.push_back(button->highlighted);
        return result;
    }

    // Delivers just the key message. A repaint that the key causes stays pending, for repaintDue()
    // to find.
    void press(WPARAM key) {
        platform::testing::injectKey(handle, key);
        ASSERT_TRUE(deliverOne());
    }

    // Whether a repaint is due: with nothing invalid the manual clock's
    // retrieval finds nothing to deliver.
    bool repaintDue() {
        MSG message{};
        // The filter admits only WM_PAINT, and PM_NOREMOVE leaves it pending, so asking does not
        // change the answer.
        return PeekMessageW(&message, handle, WM_PAINT, WM_PAINT, PM_NOREMOVE) != 0;
    }

    // Borrowed from the window. Tests that leave the chooser do not use it afterwards.
    MenuScene* menu = nullptr;
};

TEST_F(Chooser, ButtonsAreCentredBelowTheHeadingWithTwentyPixelGaps) {
    const auto& buttons = menu->buttonList();
    EXPECT_EQ(buttons[0]->entry().executablePath, wide(Valmore));
    EXPECT_EQ(buttons[1]->entry().executablePath, wide(Mirta));
    EXPECT_FLOAT_EQ(buttons[0]->x, 211.0f);
    EXPECT_FLOAT_EQ(buttons[0]->y, 130.0f);
    EXPECT_FLOAT_EQ(buttons[1]->x, 211.0f);
    // The second button starts one height and one gap below the first: 130 + 60 + 20 = 210.
    EXPECT_FLOAT_EQ(buttons[1]->y, 210.0f);
    EXPECT_EQ(highlights(), (std::vector<bool>{true, false}));
}

// With two buttons, the second Down wraps from the last to the first, and Up from the first wraps
// back to the last.
TEST_F(Chooser, DownAndUpMoveTheSelectionAndWrapAround) {
    press(VK_DOWN);
    EXPECT_EQ(window->selection, wide(Mirta));
    EXPECT_EQ(highlights(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(repaintDue());
    press(VK_DOWN);
    EXPECT_EQ(window->selection, wide(Valmore));
    EXPECT_EQ(highlights(), (std::vector<bool>{true, false}));
    press(VK_UP);
    EXPECT_EQ(window->selection, wide(Mirta));
    EXPECT_EQ(highlights(), (std::vector<bool>{false, true}));
}

TEST_F(Chooser, OtherKeysRepaintWithoutChangingTheSelection) {
    for (WPARAM key : {VK_NEXT, VK_PRIOR, VK_LEFT, VK_ESCAPE}) {
        // Clears the repaint left by the previous key, so that the one found below belongs to this
        // key.
        while (deliverOne()) {
        }
        ASSERT_FALSE(repaintDue());
        press(key);
        EXPECT_EQ(window->selection, wide(Valmore)) << key;
        EXPECT_EQ(highlights(), (std::vector<bool>{true, false})) << key;
        EXPECT_TRUE(repaintDue()) << key;
        EXPECT_EQ(current<MenuScene>(), menu) << key;
    }
}

TEST_F(Chooser, EnterKeepsTheSelectionAndStartsTheLaunchRoad) {
    press(VK_DOWN);
    press(VK_RETURN);
    EXPECT_NE(current<ShortcutScene>(), nullptr);
    EXPECT_EQ(window->selection, wide(Mirta));
}

// `leaves` tells whether the tap must switch to the shortcut scene, and `selection` is the path
// expected afterwards, which for a miss is the unchanged first one.
struct TapCase {
    const char* name;
    int x;
    int y;
    bool leaves;
    std::string selection;
};

class ChooserTap : public Chooser, public ::testing::WithParamInterface<TapCase> {};

TEST_P(ChooserTap, PressesTheFirstButtonHit) {
    // The message carries y in the high 16 bits and x in the low 16: (211, 130) becomes 130 *
    // 65536 + 211 = 8519891.
    PostMessageW(handle, WM_LBUTTONDOWN, 0, (GetParam().y << 16) | GetParam().x);
    ASSERT_TRUE(deliverOne());
    EXPECT_EQ(current<ShortcutScene>() != nullptr, GetParam().leaves);
    EXPECT_EQ(window->selection, wide(GetParam().selection));
    // Only a miss keeps the chooser open, so only then are its buttons read. Unlike an unused key,
    // a miss causes no repaint.
    if (!GetParam().leaves) {
        EXPECT_EQ(highlights(), (std::vector<bool>{true, false}));
        EXPECT_FALSE(repaintDue());
    }
}

// The first button covers y from 130 to 189, so 190 falls into the gap, and 210 is the first row
// of the second button.
INSTANTIATE_TEST_SUITE_P(Taps, ChooserTap,
                         ::testing::Values(TapCase{"firstButtonsTopLeftCorner", 211, 130, true, Valmore},
                                           TapCase{"justBelowTheFirstButton", 211, 190, false, Valmore},
                                           TapCase{"secondButton", 400, 210, true, Mirta},
                                           TapCase{"outsideEveryButton", 10, 10, false, Valmore}),
                         [](const ::testing::TestParamInfo<TapCase>& info) {
                             return std::string(info.param.name);
                         });

// The first button is selected from the outset, so pressing it changes no selection but must still
// switch the scene.
TEST_F(Chooser, PressingTheSelectedButtonStillLeaves) {
    menu->buttonList()[0]->press();
    EXPECT_NE(current<ShortcutScene>(), nullptr);
    EXPECT_EQ(window->selection, wide(Valmore));
}

class OneButtonChooser : public LoaderFixture {};

// With a single button, moving in either direction wraps round to the same one, which must not
// lose its highlight on the way.
TEST_F(OneButtonChooser, UpAndDownKeepTheOnlyButtonHighlighted) {
    device->installApplication(Mirta);
    ASSERT_TRUE(createWindow());
    window->switchToMenu();
    auto* menu = current<MenuScene>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->buttonList().size(), 1u);
    for (WPARAM key : {VK_UP, VK_DOWN, VK_DOWN}) {
        platform::testing::injectKey(handle, key);
        while (deliverOne()) {
        }
        EXPECT_TRUE(menu->buttonList()[0]->highlighted);
        EXPECT_EQ(window->selection, wide(Mirta));
    }
}

}  // namespace
