// One desktop shortcut per installed application, and none under the old name.
#pragma once

#include <string>

#include "apps/AppCatalogue.h"

std::u16string shortcutPath(const std::u16string& desktopFolder, const std::u16string& name);
std::u16string quoted(const std::u16string& path);

// Deletes the shortcut an earlier installation left ("VALMORE.Q.M"), if any.
void removeLegacyShortcut(const std::u16string& desktopFolder);

// Makes the missing shortcuts, in catalogue order; an existing one is never
// touched. Raises "Can't create shortcut" at the first one the platform
// refuses.
void createShortcuts(const std::u16string& desktopFolder, const AppCatalogue& catalogue);
