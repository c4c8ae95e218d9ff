#include "ExitCodeFile.h"

#include <cstdio>
#include <fstream>

namespace session {

bool writeExitCode(const std::string& path, int code) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << code << "\n";
        out.close();
        if (!out) return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace session
