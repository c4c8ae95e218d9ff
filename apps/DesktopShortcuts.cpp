/*
 * Keeps the desktop in step with the catalogue, using each entry's name for the link file and its
 * path for the target.
 */
#include "apps/DesktopShortcuts.h"

#include "apps/Diagnostics.h"
#include "apps/Paths.h"
#include "apps/PlatformCallError.h"
#include "platform/win32.h"

std::u16string shortcutPath(const std::u16string& desktopFolder, const std::u16string& name) {
    return joinPath(desktopFolder, name) + u".lnk";
}

std::u16string quoted(const std::u16string& path) {
    // The built-in paths contain a space, so unquoted they could be read as a path and an
    // argument.
    return u'"' + path + u'"';
}

void removeLegacyShortcut(const std::u16string& desktopFolder) {
    const std::u16string legacy = shortcutPath(desktopFolder, u"VALMORE.Q.M");
    // A failed removal is only reported, and the start goes on.
    if (fileExists(legacy) && !removePath(legacy))
        reportQuietFailure(u"can't remove legacy shortcut", legacy);
}

void createShortcuts(const std::u16string& desktopFolder, const AppCatalogue& catalogue) {
    for (const AppEntry& entry : catalogue) {
        std::u16string shortcut = shortcutPath(desktopFolder, entry.name);
        if (fileExists(shortcut)) continue;
        std::u16string target = quoted(entry.executablePath);
        // The call takes writable buffers, so both strings are non-const locals.
        if (!SHCreateShortcut(shortcut.data(), target.data()))
            throw PlatformCallError("Can't create shortcut");
    }
}
