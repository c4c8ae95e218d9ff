#include <stdexcept>
#include <string_view>

#include "app/LoaderWindow.h"
#include "app/WinMain.h"

void startFirstScene(LoaderWindow& window, LPCWSTR commandLine) {
    int count = 0;
    LPWSTR* arguments = splitCommandLine(commandLine, &count);
    try {
        if (arguments != nullptr && count == 1 && std::u16string_view(arguments[0]) == u"-menu") {
            window.switchToMenu();
        } else {
            window.switchToSplash();
        }
    } catch (...) {
        // The block is released on the error road too; the switch's error is the one that counts.
        LocalFree(arguments);
        throw;
    }
    if (LocalFree(arguments) != nullptr) throw std::runtime_error("Can't free memory");
}
