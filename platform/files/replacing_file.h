// A file written beside its target and put in its place only when complete.
//
// The new content goes to a file without a name in the target's folder
// (O_TMPFILE). commit() flushes it to the disk and links it into place:
// straight under the target's name when there is none yet, otherwise under a
// temporary name that is renamed over the target at once; then it flushes the
// folder. A crash, a power loss or a full disk at any moment leaves either the
// old file or the complete new one. Where the file system has no unnamed
// files, the content is written under the temporary name from the start.
//
// A temporary name is ".kt7-<pid>-<n>.tmp", and its writer holds a lock on it
// as long as it lives. One that nobody holds was left by a writer that was
// killed: each replacement removes those from its folder before anything else.
//
// Flash wear: while the bytes written are those the target already holds,
// nothing is written. A target that holds exactly the new content, with the
// permissions the new file would get, is left alone.
//
// A replacement is always readable and writable by its owner and never carries
// the set-user-ID, set-group-ID or sticky bit.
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

    // Starts replacing `target` (a host path). The new file gets the
    // permissions `mode` less the creation mask, or an existing target's own
    // when `keepExistingMode` is set. `expectedSize`, when known (not -1),
    // lets a target of another size be told apart without reading it. On
    // failure the last error is set.
    bool open(const std::string& target, mode_t mode, bool keepExistingMode = true, off_t expectedSize = -1);
    bool write(const void* data, std::size_t size);
    // With `replace` false an existing target is not overwritten
    // (ERROR_FILE_EXISTS). Nothing temporary is left afterwards either way.
    // When only the folder's flush fails (folder_flush.h), the new content is
    // in place, whole, and the commit fails all the same: a power cut may
    // still bring the old file back.
    bool commit(bool replace = true);
    void discard();

    bool isOpen() const { return state_ != State::closed; }

private:
    enum class State { closed, comparing, writing };

    bool fail(int hostError);
    bool matchesTarget(const void* data, std::size_t size);
    bool startWriting();
    bool createFile();
    bool putInPlace(bool replace);
    int linkInto(const std::string& name);

    State state_ = State::closed;
    std::string target_;
    std::string folder_;
    mode_t mode_ = 0;
    int existing_ = -1;  // the target, while its bytes are matched
    off_t existingSize_ = 0;
    off_t matched_ = 0;
    int descriptor_ = -1;    // the new content
    std::string temporary_;  // its name, while it has one
};

}  // namespace platform::files
