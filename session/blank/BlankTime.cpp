#include "BlankTime.h"

#include <cerrno>
#include <cstdlib>

namespace blank {

namespace {

// Below ten seconds a field worker reading a form would lose the panel
// between two looks; past an hour the panel is as good as never blanked
// (and the server takes no longer time than 9 hours).
constexpr long shortest = 10;
constexpr long longest = 3600;

}  // namespace

BlankTime parseBlankTime(const char* setting) {
    const std::string text = setting != nullptr ? setting : "";
    if (text.empty()) return {};
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(text.c_str(), &end, 10);
    const bool number = end != text.c_str() && *end == '\0' && errno == 0 && text.front() != '-' &&
                        text.front() != '+' && text.front() != ' ';
    if (number && (seconds == 0 || (seconds >= shortest && seconds <= longest)))
        return {std::chrono::seconds(seconds), ""};
    return {std::chrono::seconds(0),
            "KT7_DISPLAY_BLANK_AFTER=" + text + " is not 0 (never) or a number of seconds (" +
                std::to_string(shortest) + " to " + std::to_string(longest) + "); the panel never blanks"};
}

}  // namespace blank
