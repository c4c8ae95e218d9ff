/*
 * Converts a release status to KEY=value text and back through one table of keys and members, so
 * both directions share the same names. Both also pass values through the same filter, so what was
 * written reads back unchanged. Loader identities and release names are derived here too.
 */
#include "ReleaseStatus.h"

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

namespace session {

namespace {

// One line of printable ASCII: the values reach the journal and shell readers.
std::string oneLine(const std::string& value, std::size_t limit) {
    std::string line;
    for (char c : value) {
        // The limit counts characters kept, not read: "a\tb\nc" gives "ab".
        if (c == '\n' || line.size() == limit) break;
        if (c >= 0x20 && c < 0x7f) line += c;
    }
    return line;
}

using Field = std::pair<const char*, std::string ReleaseStatus::*>;

// Table order is line order in the file; `ReleaseGuard::store` compares whole texts, so reordering
// causes a rewrite.
const std::vector<Field>& fields() {
    static const std::vector<Field> all = {
        {"STATE", &ReleaseStatus::state},
        {"INSTALLED_RELEASE", &ReleaseStatus::installedRelease},
        {"RUNNING_RELEASE", &ReleaseStatus::runningRelease},
        {"KEPT_RELEASE", &ReleaseStatus::keptRelease},
        {"KEPT_IDENTITY", &ReleaseStatus::keptIdentity},
        {"TRIAL_RELEASE", &ReleaseStatus::trialRelease},
        {"TRIALS_LEFT", &ReleaseStatus::trialsLeft},
        {"FAILED_RELEASE", &ReleaseStatus::failedRelease},
        {"FAILED_IDENTITY", &ReleaseStatus::failedIdentity},
        {"FAILED_REASON", &ReleaseStatus::failedReason},
        {"FAILED_TRIALS", &ReleaseStatus::failedTrials},
        {"KEPT_NEXT", &ReleaseStatus::keptNext},
        {"DEVICE_FAULT", &ReleaseStatus::deviceFault},
    };
    return all;
}

constexpr std::size_t valueLimit = 200;

}  // namespace

std::string formatReleaseStatus(const ReleaseStatus& status) {
    std::string text;
    for (const auto& [key, member] : fields()) {
        const std::string value = oneLine(status.*member, valueLimit);
        // An omitted key reads back as an empty member.
        if (!value.empty()) text += std::string(key) + "=" + value + "\n";
    }
    return text;
}

ReleaseStatus parseReleaseStatus(const std::string& text) {
    ReleaseStatus status;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Only the first '=' splits, so "FAILED_REASON=code=3" keeps "code=3".
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        // A repeated key overwrites the earlier value, even with an empty one.
        for (const auto& [name, member] : fields())
            if (key == name) status.*member = oneLine(line.substr(equals + 1), valueLimit);
    }
    return status;
}

// Identities are stored and compared later, so changing the hash or format makes recorded ones
// stop matching. Empty content gives "0-cbf29ce484222325".
std::string contentIdentity(const std::string& content) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (unsigned char byte : content) {
        hash ^= byte;
        hash *= 0x100000001b3u;
    }
    // Needs at most 38 bytes: 20 size digits, the dash, 16 hash digits and the terminator.
    char text[48];
    std::snprintf(text, sizeof text, "%zu-%016llx", content.size(), static_cast<unsigned long long>(hash));
    return text;
}

std::string releaseName(const std::string& text) {
    // An empty first line gives "unknown", even when a later line has text.
    const std::string name = oneLine(text, 64);
    return name.empty() ? "unknown" : name;
}

}  // namespace session
