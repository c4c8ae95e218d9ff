#include "Descendants.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace session {

namespace {

struct ProcessEntry {
    pid_t parent = 0;
    char state = 0;
};

bool isZombie(char state) {
    return state == 'Z' || state == 'X';
}

// Reads "pid (comm) state ppid ..." from /proc/PID/stat. The command name
// may hold spaces and parentheses, so the fields after it are found from the
// last closing parenthesis.
bool readEntry(pid_t pid, ProcessEntry& entry) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) return false;
    std::istringstream fields(line.substr(nameEnd + 1));
    char state = 0;
    long parent = 0;
    if (!(fields >> state >> parent)) return false;
    entry.parent = static_cast<pid_t>(parent);
    entry.state = state;
    return true;
}

std::multimap<pid_t, std::pair<pid_t, char>> childrenByParent() {
    std::multimap<pid_t, std::pair<pid_t, char>> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* item = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        ProcessEntry entry;
        if (readEntry(static_cast<pid_t>(pid), entry))
            children.emplace(entry.parent, std::make_pair(static_cast<pid_t>(pid), entry.state));
    }
    closedir(proc);
    return children;
}

// The descendants of `ancestor` whose state `wanted` takes.
template <class Wanted>
std::vector<pid_t> descendantsIn(pid_t ancestor, Wanted wanted) {
    const auto children = childrenByParent();
    std::vector<pid_t> found;
    std::vector<pid_t> toVisit = {ancestor};
    while (!toVisit.empty()) {
        const pid_t parent = toVisit.back();
        toVisit.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto child = first; child != last; ++child) {
            const auto [pid, state] = child->second;
            if (wanted(state)) found.push_back(pid);
            toVisit.push_back(pid);
        }
    }
    return found;
}

}  // namespace

std::vector<pid_t> livingDescendants(pid_t ancestor) {
    return descendantsIn(ancestor, [](char state) { return !isZombie(state); });
}

std::vector<pid_t> stoppedDescendants(pid_t ancestor) {
    return descendantsIn(ancestor, [](char state) { return state == 'T'; });
}

bool isStopped(pid_t pid) {
    ProcessEntry entry;
    return readEntry(pid, entry) && entry.state == 'T';
}

}  // namespace session
