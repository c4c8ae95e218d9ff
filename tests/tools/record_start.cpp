// A stand-in application for the end-to-end tests: appends one line per start
// to the file named by KT7_RECORD_FILE — its argument count, working directory
// and open descriptors — then stays up until it is stopped, like a real one.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* recordFile = std::getenv("KT7_RECORD_FILE");
    if (recordFile == nullptr) return 1;
    std::string descriptors;
    if (DIR* fds = opendir("/proc/self/fd")) {
        const int own = dirfd(fds);
        while (dirent* entry = readdir(fds)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
            descriptors += descriptors.empty() ? "" : ",";
            descriptors += entry->d_name;
        }
        closedir(fds);
    }
    char cwd[4096] = "";
    if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    if (FILE* out = std::fopen(recordFile, "a")) {
        std::fprintf(out, "program=%s argc=%d cwd=%s fds=%s\n", argv[0], argc, cwd, descriptors.c_str());
        std::fclose(out);
    }
    const char* stay = std::getenv("KT7_RECORD_STAY");
    if (stay != nullptr && std::string(stay) == "1") {
        for (;;) pause();
    }
    return 0;
}
