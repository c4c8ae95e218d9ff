#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "Common/Utils/OpenGL/Texture2D.h"
#include "app/Scene.h"
#include "scenes/MenuButton.h"

// The application chooser: a background with one button per installed
// application, stacked below its heading. Up and Down move the highlight and
// the selection, Enter or a tap confirms; then the launch road begins.
class MenuScene : public Scene {
public:
    static constexpr int BackgroundResource = 107;
    static constexpr float FirstButtonTop = 130.0f;
    static constexpr float ButtonGap = 20.0f;

    void draw() override;
    void onTap(std::int16_t x, std::int16_t y) override;
    void onKey(WPARAM virtualKey) override;
    void onAttach(LoaderWindow& window) override;

    // Highlights exactly the buttons whose application is the window's selection.
    void refreshHighlight();

    const std::vector<boost::shared_ptr<MenuButton>>& buttonList() const { return buttons; }

private:
    boost::shared_ptr<OpenGL::Image2D> background;
    // Destroyed before the background, being declared after it.
    std::vector<boost::shared_ptr<MenuButton>> buttons;
};
