// The coordinate-transformation support files, copied from the shared data
// folder into every installed application's folder at each start.
#pragma once

#include <string>

#include "apps/AppCatalogue.h"

void syncSupportFiles(const AppCatalogue& catalogue);

// Copies each support file into `folder` (which ends in a separator),
// replacing older copies. Best effort: a failed copy does not stop the others.
void copySupportFiles(const std::u16string& folder);
