// The Linux options of kt7-loader, taken out before the loader's own command
// line is built from what remains.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ProgramOptions {
    enum class Action { Run, ShowHelp, ShowVersion, UsageError };

    Action action = Action::Run;
    // Host directory holding the device's file system (--root DIR).
    std::optional<std::string> root;
    // The loader's own arguments, in order.
    std::vector<std::string> arguments;
    // What was wrong, for UsageError.
    std::string problem;
};

// Reads `--root DIR` (or `--root=DIR`), `--help` and `--version` anywhere
// before a `--`; everything else, and everything after `--`, is the loader's.
ProgramOptions parseProgramOptions(const std::vector<std::string>& commandLine);

// Exit code of a usage error, as sysexits' EX_USAGE.
constexpr int UsageErrorExitCode = 64;

extern const char* const UsageText;
