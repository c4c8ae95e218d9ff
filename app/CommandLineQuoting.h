// Turns a list of arguments back into one command line that splitCommandLine
// splits into the same arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The first argument is read with the simpler rules of a program name: it is
// written as it is when it needs no quotes, else inside plain double quotes,
// which cannot hold a double quote. A first argument that starts with a
// double quote, or that holds one together with a space or control character,
// has no form: the result is then empty (nullopt). Later arguments are quoted
// with the usual backslash rules. No argument at all gives the empty line,
// which the loader reads as its own path.
std::optional<std::u16string> quoteCommandLine(const std::vector<std::u16string>& arguments);
