#pragma once
#include <chrono>
#include <string>

namespace blank {

// KT7_DISPLAY_BLANK_AFTER: seconds without input after which the panel is
// blanked and then switched off, or 0 for never (the default).
struct BlankTime {
    std::chrono::seconds after{0};
    // The line for the journal when the setting is not a time (empty when it
    // is): the default holds then.
    std::string complaint;
};

BlankTime parseBlankTime(const char* setting);

}  // namespace blank
