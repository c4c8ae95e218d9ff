// Paths and files of the device: wide paths with backslash separators.
#pragma once

#include <string>
#include <vector>

// Directory of the running executable, without a trailing backslash. Computed
// on the first call and kept for the life of the process.
std::u16string moduleDirectory();

// `first`, one backslash, `second`; nothing is normalised.
std::u16string joinPath(const std::u16string& first, const std::u16string& second);

// Drive and directory part of `path`, ending in its last separator (empty for
// a bare name). Throws std::runtime_error("Bad path string") when a part of
// the path does not fit the platform's splitting buffers.
std::u16string parentDirectory(const std::u16string& path);

// Whether the file can be opened for reading (a directory cannot).
bool fileExists(const std::u16string& path);
bool isDirectory(const std::u16string& path);

std::u16string stripTrailingSeparators(const std::u16string& path);

// Appends every file below `directory`, depth first in the platform's listing
// order.
void collectFiles(const std::u16string& directory, std::vector<std::u16string>& files);

// Removes a file, or a directory with everything in it: all files of the tree
// first, then each directory after its contents. False at the first failure.
bool removePath(const std::u16string& path);
