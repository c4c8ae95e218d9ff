/*
 * Holds the process-wide tables in which the Win32 calls look up classes, windows and device
 * contexts. The registry owns the window records, and a second map under the same key ties each
 * window to its class, so addWindow and removeWindow change both together. Handles are counter
 * values instead of addresses, and device contexts are computed from them, so a stale one is
 * detected by a failed lookup.
 */
#include "platform/window/window_registry.h"

#include <map>

namespace platform::window {
namespace {

struct Registry {
    // std::less<> lets find and erase look up by string view without building a string first.
    std::map<std::u16string, std::shared_ptr<WindowClass>, std::less<>> classes;
    std::map<std::uintptr_t, std::unique_ptr<WindowRecord>> windows;  // by handle value: oldest first
    std::map<std::uintptr_t, std::shared_ptr<WindowClass>> classOfWindow;
    // Starts at 1 because 0 is the null handle. Values only count up, so the handle of a removed
    // window does not come to mean a newer one.
    std::uintptr_t nextHandle = 1;
    ATOM nextAtom = 0xC000;
    Window messageBox = 0;
};

Registry& registry() {
    static Registry state;
    return state;
}

// Device contexts live in their own range so that a window handle passed as a
// device context (or the other way round) is not mistaken for one.
constexpr std::uintptr_t deviceContextBase = 0x40000000;

}  // namespace

std::shared_ptr<WindowClass> findClass(std::u16string_view name) {
    auto found = registry().classes.find(name);
    return found == registry().classes.end() ? nullptr : found->second;
}

std::shared_ptr<WindowClass> addClass(const WNDCLASSW& settings) {
    auto windowClass = std::make_shared<WindowClass>();
    windowClass->name = settings.lpszClassName;
    windowClass->settings = settings;
    // The copied settings still point at the caller's string; they are redirected to the name held
    // here, which lives as long as the class. The menu name is dropped so that no pointer of the
    // caller remains.
    windowClass->settings.lpszClassName = windowClass->name.c_str();
    windowClass->settings.lpszMenuName = nullptr;
    windowClass->atom = registry().nextAtom++;
    // emplace leaves an existing entry alone, so the caller must first make sure the name is free,
    // as RegisterClassW does.
    registry().classes.emplace(windowClass->name, windowClass);
    return windowClass;
}

bool removeClass(std::u16string_view name) {
    auto found = registry().classes.find(name);
    if (found == registry().classes.end()) return false;
    registry().classes.erase(found);
    return true;
}

bool classInUse(std::u16string_view name) {
    for (const auto& [handle, windowClass] : registry().classOfWindow) {
        if (windowClass->name == name) return true;
    }
    return false;
}

// The pointer is borrowed from the registry and ends with removeWindow.
WindowRecord* findWindow(HWND handle) {
    auto found = registry().windows.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == registry().windows.end() ? nullptr : found->second.get();
}

WindowRecord* findWindowByX(Window xWindow) {
    // 0 is X's value for no window, for example when nothing has the focus, and must not match a
    // record.
    if (xWindow == 0) return nullptr;
    for (auto& [handle, record] : registry().windows) {
        if (record->xWindow == xWindow) return record.get();
    }
    return nullptr;
}

WindowRecord& addWindow(const std::shared_ptr<WindowClass>& windowClass) {
    Registry& state = registry();
    const std::uintptr_t value = state.nextHandle++;
    auto record = std::make_unique<WindowRecord>();
    record->handle = reinterpret_cast<HWND>(value);
    record->procedure = windowClass->settings.lpfnWndProc;
    record->classStyle = windowClass->settings.style;
    record->classBackground = windowClass->settings.hbrBackground;
    // Taken before the move: only the owning pointer moves into the map, the record itself stays
    // in place.
    WindowRecord& added = *record;
    state.windows.emplace(value, std::move(record));
    state.classOfWindow.emplace(value, windowClass);
    return added;
}

void removeWindow(HWND handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    registry().windows.erase(value);
    registry().classOfWindow.erase(value);
}

// A copy, so the caller can loop over it while windows are added or removed.
std::vector<HWND> liveWindows() {
    std::vector<HWND> handles;
    for (const auto& [value, record] : registry().windows) {
        if (!record->destroying) handles.push_back(record->handle);
    }
    return handles;
}

void setMessageBoxWindow(Window xWindow) {
    registry().messageBox = xWindow;
}

bool isOwnXWindow(Window xWindow) {
    // The message box has no record in the window table and is compared separately.
    return xWindow != 0 && (xWindow == registry().messageBox || findWindowByX(xWindow) != nullptr);
}

// Handle 3 becomes 0x40000003, and decodeDeviceContext subtracts the base to get 3 back. The base
// alone, handle 0, is the screen.
HDC deviceContextOf(HWND handle) {
    return reinterpret_cast<HDC>(deviceContextBase + reinterpret_cast<std::uintptr_t>(handle));
}

HDC screenDeviceContext() {
    return reinterpret_cast<HDC>(deviceContextBase);
}

// False for a value below the base or a window that no longer exists, and `window` is then left
// untouched. True with a null window means the screen.
bool decodeDeviceContext(HDC deviceContext, HWND* window) {
    const auto value = reinterpret_cast<std::uintptr_t>(deviceContext);
    if (value < deviceContextBase) return false;
    const auto handle = reinterpret_cast<HWND>(value - deviceContextBase);
    if (handle == nullptr) {
        *window = nullptr;
        return true;
    }
    if (findWindow(handle) == nullptr) return false;
    *window = handle;
    return true;
}

}  // namespace platform::window
