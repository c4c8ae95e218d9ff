// Window classes and the system cursor.
#include <string_view>

#include "platform/win32.h"
#include "platform/window/window_registry.h"

using namespace platform::window;

namespace {

// A string view must not be built from a null pointer, so null becomes an empty name.
std::u16string_view classNameOf(LPCWSTR name) {
    return name == nullptr ? std::u16string_view() : name;
}

// The one system cursor the device offers to classes; any non-null value
// tells window creation to show the arrow.
HCURSOR arrowCursor() {
    // Only the address matters: it is not null and stays the same for the life of the process.
    static char arrow;
    return reinterpret_cast<HCURSOR>(&arrow);
}

}  // namespace

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR cursorName) {
    if (instance != nullptr || cursorName != IDC_ARROW) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return arrowCursor();
}

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
    // IS_INTRESOURCE has to come before the look at the first character: such a value is a small
    // number in place of a pointer, and reading through it would crash.
    if (windowClass == nullptr || windowClass->lpfnWndProc == nullptr ||
        windowClass->lpszClassName == nullptr || IS_INTRESOURCE(windowClass->lpszClassName) ||
        windowClass->lpszClassName[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Classes are told apart by name alone; hInstance does not make a second class of the same
    // name possible.
    if (findClass(windowClass->lpszClassName) != nullptr) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    return addClass(*windowClass)->atom;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR className, WNDCLASSW* windowClass) {
    if (windowClass == nullptr || className == nullptr || IS_INTRESOURCE(className)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The settings copied out below carry a lpszClassName that points into the registered class,
    // not at the caller's string, so it must not be used after the class is gone.
    const auto found = findClass(classNameOf(className));
    if (found == nullptr) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return FALSE;
    }
    *windowClass = found->settings;
    return TRUE;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
    if (className == nullptr || IS_INTRESOURCE(className)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Checked before removal, so that a class with live windows stays registered and can be
    // unregistered once they are destroyed.
    if (classInUse(className)) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    if (!removeClass(className)) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return FALSE;
    }
    return TRUE;
}
