/*
 * Filters and searches the catalogue front to back, so its order decides which match wins and
 * which entry is the default.
 */
#include "apps/AppCatalogue.h"

#include "apps/ExitApplicationException.h"
#include "apps/Paths.h"

void keepInstalledApps(AppCatalogue candidates, AppCatalogue& catalogue) {
    for (const AppEntry& candidate : candidates) {
        if (fileExists(candidate.executablePath)) catalogue.push_back(candidate);
    }
}

std::u16string validateSelection(const std::u16string& selection, const AppCatalogue& catalogue) {
    if (findEntry(catalogue, selection) != nullptr) return selection;
    if (catalogue.empty()) throw ExitApplicationException();
    return catalogue.front().executablePath;
}

// The pointer refers to an element of the caller's vector and dangles once that vector reallocates
// or is destroyed.
const AppEntry* findEntry(const AppCatalogue& catalogue, const std::u16string& path) {
    for (const AppEntry& entry : catalogue) {
        if (entry.matches(path)) return &entry;
    }
    return nullptr;
}
