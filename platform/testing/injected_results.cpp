/*
 * Keeps a table from call name to a forced result: makeCallReturn arms an entry, and each matching
 * query hands its result out and uses up one of its times.
 */
#include "platform/testing/injected_results.h"

#include <map>
#include <string>

#include "platform/testing/testing.h"

namespace platform {
namespace {

struct InjectedResult {
    int remaining;  // -1: until cleared
    long result;
};

// Never destroyed: diagnostics written while the program ends still ask it.
std::map<std::string, InjectedResult>& results() {
    static auto* const table = new std::map<std::string, InjectedResult>;
    return *table;
}

}  // namespace

bool detail::injectedResult(const char* callName, long& result) {
    auto& table = results();
    if (table.empty()) return false;
    auto found = table.find(callName);
    if (found == table.end()) return false;
    result = found->second.result;
    // Armed with 2, the entry answers twice and goes with the second answer; -1 is never counted
    // down.
    if (found->second.remaining > 0 && --found->second.remaining == 0) table.erase(found);
    return true;
}

void detail::clearInjectedResults() {
    results().clear();
}

void testing::makeCallReturn(const std::string& callName, long result, int times) {
    // A stored 0 would never count down and so would answer for ever.
    if (times == 0) {
        results().erase(callName);
        return;
    }
    results()[callName] = InjectedResult{times, result};
}

}  // namespace platform
