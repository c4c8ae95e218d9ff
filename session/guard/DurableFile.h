// Files that must survive a power cut whole: written beside their place,
// flushed to the disk and renamed over it, so a reader after any cut sees
// the old file or the new one, never a part.
#pragma once

#include <sys/types.h>

#include <string>

namespace session {

// Writes `content` to `path`, with exactly the permissions `mode` whatever the
// creation mask, through `path`.part: written, flushed, renamed over `path`;
// with `syncFolder`, the folder is flushed too by the loader's own rule
// (platform/files/folder_flush.h), so the new name itself survives a cut. Returns 0, or the
// errno of the call that failed. Before the rename, the temporary is gone
// then too and `path` is as it was; when only the folder's flush failed, the
// new file is in place, whole, but a cut may still bring the old one back.
int replaceFile(const std::string& path, const std::string& content, mode_t mode, bool syncFolder);

// Renames `from` (flushed already) over `to` and flushes the folders of
// both; 0 or the errno of the call that failed, with the same outcomes as
// above.
int renameDurably(const std::string& from, const std::string& to);

// Makes the folder `path` (exactly 0755) unless it is there,
// and flushes the folder that holds it; 0 or the errno of the call that failed.
int makeFolderDurably(const std::string& path);

// The file's whole content in `content`; 0 or the errno of the call that failed.
int readWholeFile(const std::string& path, std::string& content);

}  // namespace session
