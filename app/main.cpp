// The Linux entry of kt7-loader: takes out the Linux options, rebuilds the
// device-style command line from the remaining arguments and runs the loader.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Common/Utils/TextConversion.h"
#include "app/CommandLineQuoting.h"
#include "app/ProgramOptions.h"
#include "app/WinMain.h"
#include "platform/files/device_root.h"
#include "platform/system/signals.h"
#include "platform/win32.h"

#ifndef KT7_VERSION
#define KT7_VERSION "unknown"
#endif

namespace {

int usageError(const std::string& problem) {
    // Goes to the error stream, so standard output carries only help or version text that was
    // asked for.
    std::cerr << "kt7-loader: " << problem << "\n" << UsageText;
    return UsageErrorExitCode;
}

}  // namespace

int main(int argc, char** argv) {
    // The program's own name is left out, so the loader's first argument is the first real one.
    const ProgramOptions options = parseProgramOptions(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.action) {
        case ProgramOptions::Action::ShowHelp:
            std::cout << UsageText;
            return 0;
        case ProgramOptions::Action::ShowVersion:
            std::cout << "kt7-loader " << KT7_VERSION << "\n";
            return 0;
        case ProgramOptions::Action::UsageError:
            return usageError(options.problem);
        case ProgramOptions::Action::Run:
            break;
    }
    // Without the option the call is skipped and the platform's own root stays in force.
    if (options.root && !platform::setDeviceRoot(*options.root)) {
        return usageError("--root: not a directory: " + *options.root);
    }

    std::vector<std::u16string> arguments;
    for (const std::string& argument : options.arguments) arguments.push_back(utf8ToWide(argument));
    std::optional<std::u16string> commandLine = quoteCommandLine(arguments);
    // The first argument is later read by splitCommandLine's simpler rules, which have no escape
    // for a quote: a"b can be passed bare, but with a space added it would need quotes around it
    // and end at the inner one.
    if (!commandLine) {
        return usageError(
            "the first argument cannot start with a double quote, nor hold one together with a space or "
            "control character");
    }

    // Has to come before WinMain, which returns only when the loader has ended.
    platform::closeWindowsOnTerminationSignals();
    // WinMain takes a writable string, hence data() on the local, which outlives the call.
    return WinMain(GetModuleHandleW(nullptr), nullptr, commandLine->data(), SW_SHOW);
}
