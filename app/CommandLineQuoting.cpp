/*
 * Builds the line left to right, with one space between arguments; the first follows different
 * quoting rules from the rest.
 */
#include "app/CommandLineQuoting.h"

#include <algorithm>

namespace {

// A double quote after the first character does not count here, so a"b is written unchanged.
bool needsProgramNameQuotes(const std::u16string& argument) {
    return argument.empty() || argument.front() == u'"' ||
           std::any_of(argument.begin(), argument.end(), [](char16_t ch) { return ch <= u' '; });
}

bool needsQuotes(const std::u16string& argument) {
    return argument.empty() || argument.find_first_of(u" \t\"") != std::u16string::npos;
}

void appendQuoted(std::u16string& line, const std::u16string& argument) {
    if (!needsQuotes(argument)) {
        line += argument;
        return;
    }
    line += u'"';
    std::size_t backslashes = 0;
    for (char16_t ch : argument) {
        if (ch == u'\\') {
            ++backslashes;
            continue;
        }
        if (ch == u'"') {
            // Backslashes before a quote are doubled, and the quote escaped.
            line.append(backslashes * 2 + 1, u'\\');
        } else {
            // Before an ordinary character backslashes are literal and keep their number.
            line.append(backslashes, u'\\');
        }
        backslashes = 0;
        line += ch;
    }
    // Backslashes before the closing quote are doubled so it stays a quote.
    line.append(backslashes * 2, u'\\');
    line += u'"';
}

}  // namespace

std::optional<std::u16string> quoteCommandLine(const std::vector<std::u16string>& arguments) {
    std::u16string line;
    if (arguments.empty()) return line;

    const std::u16string& first = arguments.front();
    if (!needsProgramNameQuotes(first)) {
        line += first;
    } else if (first.find(u'"') == std::u16string::npos) {
        line += u'"';
        line += first;
        line += u'"';
    } else {
        // Quotes are needed, but the name itself holds one, which would end the quoted name early.
        return std::nullopt;
    }
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        line += u' ';
        appendQuoted(line, arguments[i]);
    }
    return line;
}
