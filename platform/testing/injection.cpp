/*
 * Decides by name which platform calls fail. failCall and failCallAfter arm an entry,
 * injectedFailure uses it up, and clearFailures empties this table together with the injected
 * results.
 */
#include <map>
#include <string>

#include "platform/testing/injected_results.h"
#include "platform/testing/injection.h"
#include "platform/testing/testing.h"

namespace platform {
namespace {

struct InjectedFailure {
    int remaining;  // -1: until cleared
    DWORD lastError;
    int succeeding = 0;  // calls that still succeed before the first failure
};

std::map<std::string, InjectedFailure>& failures() {
    static std::map<std::string, InjectedFailure> table;
    return table;
}

}  // namespace

bool detail::injectedFailure(const char* callName) {
    auto& table = failures();
    if (table.empty()) return false;
    auto found = table.find(callName);
    if (found == table.end()) return false;
    InjectedFailure& failure = found->second;
    // With succeeding 2 and times 1, two calls pass, the third fails and the fourth finds no
    // entry.
    if (failure.succeeding > 0) {
        --failure.succeeding;
        return false;
    }
    // Copied first, because erasing the entry leaves `failure` dangling.
    const DWORD lastError = failure.lastError;
    if (failure.remaining > 0 && --failure.remaining == 0) table.erase(found);
    SetLastError(lastError);
    return true;
}

void testing::failCall(const std::string& callName, int times, DWORD lastError) {
    if (times == 0) {
        failures().erase(callName);
        return;
    }
    failures()[callName] = InjectedFailure{times, lastError};
}

void testing::failCallAfter(const std::string& callName, int succeeding, int times, DWORD lastError) {
    failCall(callName, times, lastError);
    // Without the check, times 0 would create a fresh entry whose remaining 0 never runs out.
    if (times != 0) failures()[callName].succeeding = succeeding;
}

void testing::clearFailures() {
    failures().clear();
    detail::clearInjectedResults();
}

}  // namespace platform
