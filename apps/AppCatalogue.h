// The applications the loader knows, in their fixed order.
#pragma once

#include <string>
#include <vector>

#include "apps/AppEntry.h"
#include "platform/win32.h"

using AppCatalogue = std::vector<AppEntry>;

// The built-in applications with their pictures loaded from `module`'s
// resources. Needs a current GL context; raises "Can't load image".
AppCatalogue makeBuiltInCatalogue(HMODULE module);

// Appends to `catalogue` each candidate whose executable can be opened.
void keepInstalledApps(AppCatalogue candidates, AppCatalogue& catalogue);

// The selection when an entry matches it, else the first entry's path.
// Throws ExitApplicationException when the catalogue is empty.
std::u16string validateSelection(const std::u16string& selection, const AppCatalogue& catalogue);

// The first entry that matches `path`, or null.
const AppEntry* findEntry(const AppCatalogue& catalogue, const std::u16string& path);
