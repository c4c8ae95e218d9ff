#include "Common/Utils/OpenGL/FrameDiagnostics.h"

#include <string>

#include "platform/win32.h"

void reportDroppedFrameError(const char* what) noexcept {
    try {
        std::u16string line = u"kt7-loader: error while closing a frame: ";
        for (const char* c = what; *c != '\0'; ++c)
            line += static_cast<char16_t>(static_cast<unsigned char>(*c));
        line += u"\r\n";
        OutputDebugStringW(line.c_str());
    } catch (...) {
        // Out of memory while reporting: nothing more can be said.
    }
}
