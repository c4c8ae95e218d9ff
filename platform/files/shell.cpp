// Shell folders and shortcuts.
//
// The desktop is the device folder "\Windows\Desktop". A shortcut file holds
// the target's length in characters, "#", then the target, in UTF-8 without
// a line end, e.g. 31#"Mounted Volume\Release\QM.exe".
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/files/host_errors.h"
#include "platform/files/host_path.h"
#include "platform/files/replacing_file.h"
#include "platform/system/real_calls.h"
#include "platform/text/utf8.h"
#include "platform/win32.h"

namespace platform::files {
namespace {

constexpr char16_t desktopFolder[] = u"\\Windows\\Desktop";

// Makes sure a host folder exists; a file in its place is an error.
bool ensureFolder(const std::string& host) {
    // Creating first and looking only on failure leaves no gap in which another process could make
    // the folder between a check and the mkdir.
    if (::mkdir(host.c_str(), 0777) == 0) return true;
    // Saved at once, because the stat below may overwrite errno.
    const int hostError = errno;
    struct stat status {};
    if (hostError == EEXIST && ::stat(host.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
    // Something other than a folder under that name is reported as ENOTDIR, since EEXIST would
    // read as if the folder were there.
    setLastErrorFromErrno(hostError == EEXIST ? ENOTDIR : hostError);
    return false;
}

bool folderExists(const std::string& host) {
    struct stat status {};
    if (::stat(host.c_str(), &status) != 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        setLastErrorFromErrno(ENOTDIR);
        return false;
    }
    return true;
}

}  // namespace
}  // namespace platform::files

BOOL platform::real::SHGetSpecialFolderPath(HWND /*owner*/, LPWSTR path, int folder, BOOL create) {
    using namespace platform::files;
    if (path == nullptr || folder != CSIDL_DESKTOPDIRECTORY) {
        setLastErrorWithoutHostError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string windows = hostPathFromUtf8("\\Windows");
    const std::string desktop = hostPathFromUtf8("\\Windows\\Desktop");
    const bool present = create ? ensureFolder(windows) && ensureFolder(desktop) : folderExists(desktop);
    if (!present) return FALSE;
    std::char_traits<char16_t>::copy(path, desktopFolder, std::size(desktopFolder));  // with its terminator
    return TRUE;
}

BOOL platform::real::SHCreateShortcut(LPWSTR shortcutPath, LPWSTR target) {
    using namespace platform::files;
    std::string host;
    if (!toHostPath(shortcutPath, host)) return FALSE;
    if (target == nullptr) {
        setLastErrorWithoutHostError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string_view targetText(target);
    bool malformed = false;
    const std::string content =
        std::to_string(targetText.size()) + '#' + platform::utf16ToUtf8(targetText, &malformed);
    if (malformed) {
        setLastErrorWithoutHostError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ReplacingFile file;
    return file.open(host, 0666) && file.write(content.data(), content.size()) && file.commit() ? TRUE
                                                                                                : FALSE;
}
