// A file written beside its target and put in its place only when complete.
//
// The content goes to a temporary file in the target's folder; commit()
// flushes it to the disk, renames it over the target and flushes the folder,
// so a crash, a power loss or a full disk at any moment leaves either the old
// file or the complete new one, never a half-written one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform::files {

class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();  // an uncommitted file is thrown away

    // Starts the temporary file for `target` (a host path), created with
    // `mode`, or with an existing target's own permissions when
    // `keepExistingMode` is set. On failure the last error is set.
    bool open(const std::string& target, mode_t mode, bool keepExistingMode = true);
    bool write(const void* data, std::size_t size);
    // With `replace` false an existing target is not overwritten
    // (ERROR_FILE_EXISTS). The temporary file is gone afterwards either way.
    bool commit(bool replace = true);
    void discard();

    bool isOpen() const { return descriptor_ >= 0; }

private:
    bool fail(int hostError);

    int descriptor_ = -1;
    std::string target_;
    std::string temporary_;
};

}  // namespace platform::files
