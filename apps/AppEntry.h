// One application the loader can start, identified by its executable path.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

namespace OpenGL {
class Image2D;
}

struct AppEntry {
    std::u16string name;  // also the name of its desktop shortcut
    boost::shared_ptr<OpenGL::Image2D> normalImage;
    boost::shared_ptr<OpenGL::Image2D> highlightedImage;
    std::u16string executablePath;
    bool delayedClose;  // the loader stays in front for a while after starting it

    AppEntry(std::u16string name, std::u16string executablePath, bool delayedClose,
             boost::shared_ptr<OpenGL::Image2D> normalImage,
             boost::shared_ptr<OpenGL::Image2D> highlightedImage);

    // Exactly the same path: same length, same code units, case included.
    bool matches(const std::u16string& path) const;
};
