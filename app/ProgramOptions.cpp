/*
 * Scans the words once from left to right, taking the Linux options out and collecting the rest in
 * order for the loader. Help, version and a usage error each end the scan at once, so the first of
 * them wins and later words are never looked at.
 */
#include "app/ProgramOptions.h"

const char* const UsageText =
    "Usage: kt7-loader [--root DIR] [-menu]\n"
    "\n"
    "Full-screen application loader: shows the splash screen and the prompt,\n"
    "then starts the application chosen last time; Page Up or Page Down in the\n"
    "prompt (or -menu) opens the chooser.\n"
    "\n"
    "  --root DIR   host directory that holds the device's file system (default /)\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "  --           pass every later argument to the loader unchanged\n"
    "\n"
    "Exit codes: 0 normal end, 2 no application installed, 3 error, 64 usage error.\n";

ProgramOptions parseProgramOptions(const std::vector<std::string>& commandLine) {
    ProgramOptions options;
    static const std::string rootPrefix = "--root=";
    bool optionsEnded = false;
    for (std::size_t i = 0; i < commandLine.size(); ++i) {
        const std::string& word = commandLine[i];
        if (optionsEnded) {
            options.arguments.push_back(word);
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "--help") {
            options.action = ProgramOptions::Action::ShowHelp;
            return options;
        } else if (word == "--version") {
            options.action = ProgramOptions::Action::ShowVersion;
            return options;
        } else if (word == "--root") {
            // Checked before the step to the next word, which would otherwise read past the end.
            if (i + 1 == commandLine.size()) {
                options.action = ProgramOptions::Action::UsageError;
                options.problem = "--root needs a directory";
                return options;
            }
            // The next word is the value whatever it looks like: `--root --help` sets the root to
            // "--help". A later root option replaces an earlier one.
            options.root = commandLine[++i];
        } else if (word.compare(0, rootPrefix.size(), rootPrefix) == 0) {
            // `--root=` gives a root that is present but empty, unlike no option at all.
            options.root = word.substr(rootPrefix.size());
        } else {
            options.arguments.push_back(word);
        }
    }
    return options;
}
