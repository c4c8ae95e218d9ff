// A diagnostics line for the ways the loader ends without a message box.
#pragma once

// Writes one line naming the error that ends the loader quietly (the window is
// destroyed, or nothing is installed) to the debug output.
void reportQuietEnd(const char* message);
