/*
 * Decides under one mutex whether a call uses up a planned fault, and keeps the functions that
 * undo replaced system calls.
 */
#include "tests/support/SystemCallFaults.h"

#include <mutex>
#include <vector>

namespace kt7test {
namespace {

std::mutex& faultsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<void (*)()>& restores() {
    static std::vector<void (*)()> list;
    return list;
}

}  // namespace

bool detail::takeFault(FaultPlan& plan, long& error, bool& answers) {
    std::lock_guard<std::mutex> lock(faultsMutex());
    if (plan.failing == 0) return false;
    // With succeeding 2 and failing 1, two calls pass, the third faults and later ones pass.
    if (plan.succeeding > 0) {
        --plan.succeeding;
        return false;
    }
    // A negative count is never used up, so faults continue until setFaults replaces the plan.
    if (plan.failing > 0) --plan.failing;
    error = plan.error;
    answers = plan.answers;
    return true;
}

void detail::setFaults(FaultPlan& plan, FaultPlan faults) {
    std::lock_guard<std::mutex> lock(faultsMutex());
    plan = faults;
}

void detail::rememberRestore(void (*restore)()) {
    restores().push_back(restore);
}

void restoreSystemCalls() {
    std::vector<void (*)()> pending;
    // Emptied before the loop, so a second call does not repeat these restores.
    pending.swap(restores());
    for (void (*restore)() : pending) restore();
}

}  // namespace kt7test
