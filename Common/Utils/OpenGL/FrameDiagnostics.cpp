#include "Common/Utils/OpenGL/FrameDiagnostics.h"

#include <string>

#include "Common/Utils/TextConversion.h"
#include "platform/win32.h"

void reportDroppedFrameError(const char* what) noexcept {
    try {
        std::u16string line = u"kt7-loader: error while closing a frame: ";
        line += utf8ToWide(what);
        line += u"\r\n";
        OutputDebugStringW(line.c_str());
    } catch (...) {
        // Out of memory while reporting: nothing more can be said.
    }
}
