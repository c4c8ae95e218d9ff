#include "scenes/MenuScene.h"

#include <boost/make_shared.hpp>
#include <boost/numeric/conversion/cast.hpp>

#include "Common/Utils/OpenGL/Helpers.h"
#include "app/LoaderWindow.h"

void MenuScene::onAttach(LoaderWindow& window) {
    background = boost::make_shared<OpenGL::Image2D>(boost::make_shared<OpenGL::Texture2D>(true));
    background->loadFromResource(window.module, BackgroundResource, u"PNG");

    // The layout is made once; it does not follow later changes of the client size.
    float top = FirstButtonTop;
    for (const AppEntry& entry : window.catalogue) {
        const auto button = boost::make_shared<MenuButton>(entry, window);
        const float clientWidth = static_cast<float>(window.clientSize().width);
        button->x = (clientWidth - button->width) * 0.5f;
        button->y = top;
        buttons.push_back(button);
        top = button->y + button->height + ButtonGap;
    }
    refreshHighlight();
}

void MenuScene::refreshHighlight() {
    for (const auto& button : buttons) button->highlighted = button->entry().matches(owner->selection);
}

void MenuScene::draw() {
    OglFrame frame(owner->drawingContext);
    setColor(ColorRGBA(255, 255, 255, 255).toArgb());
    const PixelSize size = owner->clientSize();
    owner->drawingContext.drawImage(*background, 0.0f, 0.0f, static_cast<float>(size.width),
                                    static_cast<float>(size.height));
    for (const auto& button : buttons) button->draw();
}

void MenuScene::onTap(std::int16_t x, std::int16_t y) {
    for (const auto& button : buttons) {
        if (button->contains(x, y)) {
            // The press switches scenes: this chooser is no longer current.
            button->press();
            return;
        }
    }
}

void MenuScene::onKey(WPARAM virtualKey) {
    int current = 0;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i]->highlighted) {
            current = boost::numeric_cast<int>(i);
            break;
        }
    }
    if (virtualKey == VK_RETURN) {
        // The selection already names the highlighted application.
        owner->switchToShortcuts();
        return;
    }
    // The catalogue is never empty while the chooser is shown; without a
    // button there is nothing to move to.
    if (buttons.empty()) return;

    int index = current;
    if (virtualKey == VK_UP) index -= 1;
    if (virtualKey == VK_DOWN) index += 1;
    const int last = boost::numeric_cast<int>(buttons.size()) - 1;
    if (index < 0) {
        index = last;
    } else if (index > last) {
        index = 0;
    }
    owner->selection = buttons[static_cast<std::size_t>(index)]->entry().executablePath;
    refreshHighlight();
    InvalidateRect(owner->m_hWnd, nullptr, TRUE);
}
