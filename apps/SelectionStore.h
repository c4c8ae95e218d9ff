// The application started last, kept in config.txt beside the executable.
#pragma once

#include <string>

std::u16string configPath();

// The stored executable path, or empty when nothing (usable) is stored.
std::u16string readSelection();

// Stores `selection` in place of anything stored before. Failures are
// silent: the old content then stays.
void writeSelection(const std::u16string& selection);
