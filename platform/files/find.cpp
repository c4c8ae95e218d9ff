// Directory searches: FindFirstFileW / FindNextFileW / FindClose.
//
// A search reads its whole listing when it starts, so deleting entries while
// walking (as a tree removal does) cannot disturb it. Entries come in the
// host's directory order, "." and ".." first in every folder but the root,
// as the device lists them. Names that are not UTF-8 have no device form and
// are not listed.
//
// Every entry is described as itself: a symbolic link is never a folder, so
// a walk over the tree (a removal run as root) never leaves it through a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/files/device_root.h"
#include "platform/files/host_errors.h"
#include "platform/files/host_path.h"
#include "platform/system_calls.h"
#include "platform/text/utf8.h"
#include "platform/win32.h"

namespace platform::files {
namespace {

// The entries do not change once FindFirstFileW has filled them. next is the index of the entry to
// hand out next, already 1 when the caller gets the handle.
struct Search {
    std::vector<WIN32_FIND_DATAW> entries;
    std::size_t next = 0;
};

// Guards the set of live handles, not the fields of a search, so a single handle must be used by
// one thread at a time.
std::mutex searchesMutex;
std::set<Search*>& searches() {
    static std::set<Search*> live;
    return live;
}

FILETIME fileTime(const struct timespec& time) {
    // 100 ns intervals since 1601-01-01.
    constexpr std::uint64_t secondsFrom1601To1970 = 11644473600ull;
    // The Unix epoch comes out as 116444736000000000, split into high 0x019DB1DE and low
    // 0xD53E8000. A negative tv_sec wraps in the cast and wraps back in the addition, so times
    // between 1601 and 1970 convert too.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.tv_sec) + secondsFrom1601To1970) * 10000000ull + time.tv_nsec / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void describe(const struct stat& status, WIN32_FIND_DATAW& data) {
    data.dwFileAttributes = 0;
    if (S_ISDIR(status.st_mode)) data.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    if ((status.st_mode & S_IWUSR) == 0) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    // NORMAL stands only when no other attribute applies, so it must be decided last.
    if (data.dwFileAttributes == 0) data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    // st_ctim is the time of the last status change, so a chmod moves this "creation" time.
    data.ftCreationTime = fileTime(status.st_ctim);
    data.ftLastAccessTime = fileTime(status.st_atim);
    data.ftLastWriteTime = fileTime(status.st_mtim);
    // Folders report size 0. A file of 5 GiB (0x140000000) gives high 1 and low 0x40000000.
    const std::uint64_t size = S_ISDIR(status.st_mode) ? 0 : static_cast<std::uint64_t>(status.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    data.dwOID = 0;
}

bool setName(std::u16string_view name, WIN32_FIND_DATAW& data) {
    // cFileName also needs room for the terminator, so the longest name that fits has MAX_PATH - 1
    // units.
    if (name.size() >= MAX_PATH) return false;
    name.copy(data.cFileName, name.size());
    data.cFileName[name.size()] = u'\0';
    return true;
}

// "*" any run of characters, "?" any one character; "*.*" is everything.
bool matches(std::u16string_view pattern, std::u16string_view name) {
    // Without this the dot would have to be present, and "*.*" would miss a name like "README".
    if (pattern == u"*.*") pattern = u"*";
    std::size_t p = 0, n = 0, starPattern = std::u16string_view::npos, starName = 0;
    while (n < name.size()) {
        // Units are compared exactly, so case matters: "*.TXT" does not match "a.txt".
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starPattern = p++;
            starName = n;
        } else if (starPattern != std::u16string_view::npos) {
            // On a mismatch the latest star takes one more character and matching resumes behind
            // it. With "*ab" on "aab", the star first takes nothing, "b" fails against the second
            // "a", then the star takes the first "a" and the rest fits.
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // Leftover stars match nothing, so "a*" accepts "a"; anything else left over means the name
    // was too short.
    return p == pattern.size();
}

bool listFolder(const std::string& hostFolder, std::u16string_view pattern,
                std::vector<WIN32_FIND_DATAW>& out) {
    DIR* folder = platform::hostCalls.opendir(hostFolder.c_str());
    if (folder == nullptr) {
        setLastErrorFromErrno(errno == ENOENT ? ENOTDIR : errno);  // the folder, not the file, is missing
        return false;
    }
    // Entries that miss the pattern or are too long for cFileName are left out without an error.
    const auto add = [&](std::u16string_view name, const struct stat& status) {
        WIN32_FIND_DATAW data{};
        if (!matches(pattern, name) || !setName(name, data)) return;
        describe(status, data);
        out.push_back(data);
    };
    struct stat status {};
    // Both dot entries carry this folder's own status; the parent is not looked at. They pass
    // through the pattern as well, so "*.txt" lists neither.
    if (hostFolder != deviceRoot() && ::fstat(::dirfd(folder), &status) == 0) {
        add(u".", status);
        add(u"..", status);
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool malformed = false;
        const std::u16string wide = utf8ToUtf16(name, &malformed);
        if (malformed) continue;
        // Looked up relative to the open folder, so the entry is found there even if the folder's
        // path changes during the listing.
        if (::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone since it was listed
        }
        add(wide, status);
    }
    ::closedir(folder);
    // An empty list is still success; the caller turns it into "file not found".
    return true;
}

// A name without wildcards needs one lstat and no listing. The entry carries the name as the
// caller spelled it.
bool findExact(const std::string& hostFile, std::u16string_view name, std::vector<WIN32_FIND_DATAW>& out) {
    struct stat status {};
    if (::lstat(hostFile.c_str(), &status) != 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    WIN32_FIND_DATAW data{};
    if (!setName(name, data)) {
        setLastErrorWithoutHostError(ERROR_INVALID_NAME);
        return false;
    }
    describe(status, data);
    out.push_back(data);
    return true;
}

// The handle is only compared with the set's members until it is found there, so a closed or
// made-up one is refused without being dereferenced.
Search* liveSearch(HANDLE handle) {
    Search* search = static_cast<Search*>(handle);
    std::lock_guard<std::mutex> lock(searchesMutex);
    return searches().count(search) != 0 ? search : nullptr;
}

}  // namespace
}  // namespace platform::files

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    using namespace platform::files;
    // Converted only to reject a null or malformed pattern up front; the view below needs a
    // non-null pointer, and the folder's conversion further down relies on this check.
    std::string ignored;
    if (data == nullptr || !toHostPath(pattern, ignored)) {
        setLastErrorWithoutHostError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string_view full(pattern);
    const std::size_t separator = full.find_last_of(u"\\/");
    // The folder keeps its separator: "A\B\*.txt" splits into "A\B\" and "*.txt". Without a
    // separator it is empty, which names the device root.
    const std::u16string_view folder =
        separator == std::u16string_view::npos ? std::u16string_view() : full.substr(0, separator + 1);
    const std::u16string_view name = full.substr(folder.size());
    if (name.empty()) {
        setLastErrorWithoutHostError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto* search = new Search;
    std::string hostFolder;
    toHostPath(std::u16string(folder).c_str(), hostFolder);
    // Wildcards count in the last component alone; in the folder part they are ordinary
    // characters.
    const bool listed = name.find_first_of(u"*?") != std::u16string_view::npos
                            ? listFolder(hostFolder, name, search->entries)
                            : findExact(hostPathFromUtf8(platform::utf16ToUtf8(full)), name, search->entries);
    if (!listed || search->entries.empty()) {
        // When the listing itself failed, the last error is already set and must not be
        // overwritten.
        if (listed) setLastErrorWithoutHostError(ERROR_FILE_NOT_FOUND);
        delete search;
        return INVALID_HANDLE_VALUE;
    }
    *data = search->entries[search->next++];
    // Registered only once the first entry is delivered, so the failure path above can delete the
    // search without touching the set.
    std::lock_guard<std::mutex> lock(searchesMutex);
    searches().insert(search);
    return search;
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    using namespace platform::files;
    Search* search = liveSearch(handle);
    if (search == nullptr || data == nullptr) {
        setLastErrorWithoutHostError(search == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Reaching the end does not release the search: further calls give the same error until
    // FindClose.
    if (search->next >= search->entries.size()) {
        setLastErrorWithoutHostError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = search->entries[search->next++];
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    using namespace platform::files;
    Search* search = static_cast<Search*>(handle);
    {
        std::lock_guard<std::mutex> lock(searchesMutex);
        // Erasing under the lock decides who owns the search: of two closes of one handle, only
        // the one that removed it goes on to delete.
        if (searches().erase(search) == 0) {
            setLastErrorWithoutHostError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete search;
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    using namespace platform::files;
    std::string host;
    if (!toHostPath(path, host)) return INVALID_FILE_ATTRIBUTES;
    struct stat status {};
    // lstat describes a link itself, so a link to a folder does not get the directory attribute.
    if (::lstat(host.c_str(), &status) != 0) {
        setLastErrorFromErrno(errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    WIN32_FIND_DATAW data{};
    describe(status, data);
    return data.dwFileAttributes;
}
