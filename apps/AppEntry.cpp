/*
 * Moves the by-value arguments into an entry and compares entries by path alone. In each
 * initializer the name outside the parentheses is the field, the one inside the parameter.
 */
#include "apps/AppEntry.h"

#include <utility>

AppEntry::AppEntry(std::u16string name, std::u16string executablePath, bool delayedClose,
                   boost::shared_ptr<OpenGL::Image2D> normalImage,
                   boost::shared_ptr<OpenGL::Image2D> highlightedImage)
    : name(std::move(name)),
      normalImage(std::move(normalImage)),
      highlightedImage(std::move(highlightedImage)),
      executablePath(std::move(executablePath)),
      delayedClose(delayedClose) {}

bool AppEntry::matches(const std::u16string& path) const {
    return executablePath == path;
}
