/*
 * Deletes one file or a whole directory tree, and lists the files of a tree. removePath strips and
 * checks the path, deletes it directly when it opens as a file, and otherwise hands it to
 * removeDirectoryTree. That function deletes the files collectFiles found, then walks the folder
 * again and calls removePath for its subfolders, so the two recurse until the emptied folder
 * itself can go. Nothing is rolled back: after a false result part of the tree may already be
 * gone.
 */
#include <string_view>

#include "apps/Paths.h"
#include "platform/text/crt.h"
#include "platform/win32.h"

namespace {

bool isSeparator(char16_t character) {
    return character == u'\\' || character == u'/';
}

bool isDirectoryEntry(const WIN32_FIND_DATAW& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Directory listings include these two names. Following "." in collectFiles would walk the same
// folder again and again, and in removeDirectoryTree removePath would refuse it and so fail the
// whole removal.
bool isSelfOrParent(const WIN32_FIND_DATAW& entry) {
    const std::u16string_view name(entry.cFileName);
    return name == u"." || name == u"..";
}

// Something is there under that exact name, and it is not a directory.
bool nonDirectoryExists(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// "." or ".." as a component could make the path name a folder above the
// one it seems to name; such a path is not removed.
bool hasDotComponent(const std::u16string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        const std::u16string_view component(path.data() + start, end - start);
        if (component == u"." || component == u"..") return true;
        // For "a\.." the first component is "a", then start becomes 2 and ".." matches. "a..b"
        // passes, because whole components are compared.
        start = end + 1;
    }
    return false;
}

bool removeDirectoryTree(const std::u16string& directory) {
    std::vector<std::u16string> files;
    collectFiles(directory, files);
    for (const std::u16string& file : files) {
        if (!DeleteFileW(file.c_str())) return false;
    }

    const std::u16string pattern = directory + u"\\*";
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        bool removed = true;
        do {
            const std::u16string path = directory + u'\\' + entry.cFileName;
            if (!isDirectoryEntry(entry)) {
                removed = DeleteFileW(path.c_str()) != FALSE;
            } else if (!isSelfOrParent(entry)) {
                removed = removePath(path);
            }
        } while (removed && FindNextFileW(search, &entry));
        // The last error is read before FindClose, which may overwrite it. A walk that stopped for
        // any reason but the end of the listing is a failure.
        const bool walkedToEnd = removed && GetLastError() == ERROR_NO_MORE_FILES;
        FindClose(search);
        if (!walkedToEnd) return false;
    }

    // A path that is no directory by now, such as one that never existed, counts as removed.
    if (isDirectory(directory + u'\\') && !RemoveDirectoryW(directory.c_str())) return false;
    return true;
}

}  // namespace

void collectFiles(const std::u16string& directory, std::vector<std::u16string>& files) {
    if (directory.empty()) return;
    const std::u16string prefix = isSeparator(directory.back()) ? directory : directory + u'\\';
    const std::u16string pattern = prefix + u"*";
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!isDirectoryEntry(entry)) {
            files.push_back(prefix + entry.cFileName);
        } else if (!isSelfOrParent(entry)) {
            collectFiles(prefix + entry.cFileName, files);
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

bool removePath(const std::u16string& path) {
    const std::u16string target = stripTrailingSeparators(path);
    if (target.empty() || hasDotComponent(target)) return false;

    // Closed before the delete, since Windows refuses to delete a file held open without delete
    // sharing.
    if (crt::FILE* file = crt::_wfopen(target.c_str(), u"rb")) {
        crt::fclose(file);
        return DeleteFileW(target.c_str()) != FALSE;
    }
    // A file that is there but cannot be read is not a directory either:
    // nothing can be removed, and that is a failure, not a success.
    if (nonDirectoryExists(target)) return false;
    return removeDirectoryTree(target);
}
