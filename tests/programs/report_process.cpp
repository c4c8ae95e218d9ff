// Started by the process tests as an application: writes what it was given
// (arguments, working directory, open descriptors, signal state, the names of
// its environment variables) to the file named by KT7_REPORT_FILE, through a
// temporary file so that the report appears complete or not at all.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

std::string openDescriptors() {
    std::string list;
    DIR* descriptors = opendir("/proc/self/fd");
    if (descriptors == nullptr) return "?";
    const int own = dirfd(descriptors);
    while (const dirent* entry = readdir(descriptors)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::atoi(name.c_str()) == own) continue;
        list += (list.empty() ? "" : ",") + name;
    }
    closedir(descriptors);
    return list;
}

std::string statusField(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 2);
    }
    return "?";
}

std::string environmentNames() {
    std::string list;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        list += (list.empty() ? "" : ",") + entry.substr(0, entry.find('='));
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    const char* reportFile = std::getenv("KT7_REPORT_FILE");
    if (reportFile == nullptr) return 2;
    std::ostringstream report;
    report << "argc=" << argc << "\n";
    for (int i = 0; i < argc; ++i) report << "argv" << i << "=" << argv[i] << "\n";
    char directory[4096] = {};
    report << "cwd=" << (getcwd(directory, sizeof directory) ? directory : "?") << "\n";
    report << "fds=" << openDescriptors() << "\n";
    report << "blocked=" << statusField("SigBlk") << "\n";
    report << "ignored=" << statusField("SigIgn") << "\n";
    report << "environment=" << environmentNames() << "\n";
    const std::string temporary = std::string(reportFile) + ".part";
    {
        std::ofstream out(temporary);
        out << report.str();
    }
    return std::rename(temporary.c_str(), reportFile) == 0 ? 0 : 3;
}
