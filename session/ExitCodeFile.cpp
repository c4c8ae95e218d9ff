#include "ExitCodeFile.h"

#include "guard/DurableFile.h"

namespace session {

int writeExitCode(const std::string& path, int code) {
    // The file lives in the session's runtime folder, which a power cut
    // takes with it: the folder is not flushed.
    return replaceFile(path, std::to_string(code) + "\n", 0644, false);
}

}  // namespace session
