// _wsplitpath_s: a path cut into drive, directory, file name and extension.
#include <string_view>

#include "platform/win32.h"

namespace {

constexpr int invalidArgument = 22;  // EINVAL
constexpr int outOfRange = 34;       // ERANGE

struct Part {
    WCHAR* buffer;
    SIZE_T size;
};

// Runs on both failure paths, so each part with room reads as an empty string. A size of 0 has no
// room even for the terminator and is skipped.
void emptyAll(const Part (&parts)[4]) {
    for (const Part& part : parts) {
        if (part.buffer != nullptr && part.size > 0) part.buffer[0] = u'\0';
    }
}

}  // namespace

int _wsplitpath_s(LPCWSTR path, WCHAR* drive, SIZE_T driveChars, WCHAR* dir, SIZE_T dirChars, WCHAR* fname,
                  SIZE_T fnameChars, WCHAR* ext, SIZE_T extChars) {
    const Part parts[4] = {{drive, driveChars}, {dir, dirChars}, {fname, fnameChars}, {ext, extChars}};
    // A part is either wanted (a buffer with room) or not (no buffer, no size).
    bool consistent = path != nullptr;
    for (const Part& part : parts) {
        if ((part.buffer == nullptr) != (part.size == 0)) consistent = false;
    }
    if (!consistent) {
        emptyAll(parts);
        SetLastError(ERROR_INVALID_PARAMETER);
        return invalidArgument;
    }

    std::u16string_view rest(path);
    std::u16string_view pieces[4];
    if (rest.size() >= 2 && rest[1] == u':') {
        pieces[0] = rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    // The directory keeps its last separator: "\Release\QM.exe" gives "\Release\" and leaves
    // "QM.exe".
    const std::size_t lastSeparator = rest.find_last_of(u"\\/");
    if (lastSeparator != std::u16string_view::npos) {
        pieces[1] = rest.substr(0, lastSeparator + 1);
        rest.remove_prefix(lastSeparator + 1);
    }
    // Searched only after the directory is cut off, so a dot in a folder's name starts no
    // extension. "a.tar.gz" splits into "a.tar" and ".gz"; without a dot, npos makes substr take
    // the whole rest as the name.
    const std::size_t lastDot = rest.find_last_of(u'.');
    pieces[2] = rest.substr(0, lastDot);
    if (lastDot != std::u16string_view::npos) pieces[3] = rest.substr(lastDot);

    // All sizes are checked before anything is copied. Equal sizes fail too, since the terminator
    // needs a place: "QM" needs 3 characters.
    for (int i = 0; i < 4; ++i) {
        if (parts[i].buffer != nullptr && pieces[i].size() >= parts[i].size) {
            emptyAll(parts);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return outOfRange;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (parts[i].buffer == nullptr) continue;
        pieces[i].copy(parts[i].buffer, pieces[i].size());
        parts[i].buffer[pieces[i].size()] = u'\0';
    }
    return 0;
}
