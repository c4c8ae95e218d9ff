/*
 * Splits a command line by running the same rules twice over the same text: the first pass counts
 * arguments and bytes, the second writes pointers and texts into one block sized from those
 * totals. Both sinks must therefore advance alike for each call, or the second pass would leave
 * the block.
 */
#include <cstring>

#include "app/ArgumentBlock.h"
#include "app/WinMain.h"

namespace {

constexpr WCHAR Quote = u'"';
constexpr WCHAR Backslash = u'\\';

bool isBlank(WCHAR ch) {
    return ch == u' ' || ch == u'\t';
}

// Counts arguments and the bytes of their texts without storing anything.
class MeasuringSink {
public:
    void beginArgument() { ++count_; }
    void put(WCHAR) { textBytes_ += sizeof(WCHAR); }
    // The terminator counts too, so even an empty argument takes one code unit.
    void endArgument() { textBytes_ += sizeof(WCHAR); }
    std::uint64_t count() const { return count_; }
    std::uint64_t textBytes() const { return textBytes_; }

private:
    std::uint64_t count_ = 0;
    std::uint64_t textBytes_ = 0;
};

// Fills the pointer array and the texts of a block sized by MeasuringSink.
class StoringSink {
public:
    StoringSink(LPWSTR* pointers, WCHAR* texts) : pointers_(pointers), next_(texts) {}
    // Records where the text will start before any of it is written; an empty argument points at
    // its own terminator.
    void beginArgument() { *pointers_++ = next_; }
    void put(WCHAR ch) { *next_++ = ch; }
    void endArgument() { *next_++ = u'\0'; }

private:
    LPWSTR* pointers_;
    WCHAR* next_;
};

// The splitting rules, the same for both passes. The first argument is the
// program's name on other platforms and is read with simpler rules: no
// backslash escapes, and any control character or space ends it.
template <class Sink>
void splitInto(const WCHAR* text, Sink& sink) {
    sink.beginArgument();
    if (*text == Quote) {
        ++text;
        while (*text != u'\0' && *text != Quote) sink.put(*text++);
        if (*text == Quote) ++text;
    } else {
        while (*text > u' ') sink.put(*text++);
    }
    // Closed even when nothing was read: a text that starts with a space yields an empty first
    // argument.
    sink.endArgument();

    for (;;) {
        while (isBlank(*text)) ++text;
        if (*text == u'\0') return;
        sink.beginArgument();
        // Starts afresh for each argument. While set, blanks belong to the argument, and an
        // unclosed quote runs to the end of the text.
        bool quoteMode = false;
        while (*text != u'\0' && (quoteMode || !isBlank(*text))) {
            if (*text == Backslash) {
                std::size_t run = 0;
                while (text[run] == Backslash) ++run;
                // Backslashes are special only in front of a quote; elsewhere, as in a path, each
                // stands for itself.
                if (text[run] != Quote) {
                    for (std::size_t i = 0; i < run; ++i) sink.put(Backslash);
                    text += run;
                    continue;
                }
                // Before a quote each pair gives one backslash, and an odd one left over makes the
                // quote literal: three and a quote give \", while two and a quote give one
                // backslash and a quote that opens or closes quoting below.
                for (std::size_t i = 0; i < run / 2; ++i) sink.put(Backslash);
                text += run;
                if (run % 2 == 1) {
                    sink.put(Quote);
                    ++text;
                    continue;
                }
            }
            if (*text == Quote) {
                if (!quoteMode) {
                    quoteMode = true;
                    ++text;
                } else if (text[1] == Quote) {
                    // A doubled quote inside quoting stores one quote and also ends the quoting,
                    // so a blank after it ends the argument.
                    sink.put(Quote);
                    text += 2;
                    quoteMode = false;
                } else {
                    ++text;
                    quoteMode = false;
                }
                continue;
            }
            sink.put(*text++);
        }
        sink.endArgument();
    }
}

}  // namespace

LPWSTR* splitCommandLine(LPCWSTR commandLine, int* count) {
    if (count == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    WCHAR ownPath[MAX_PATH] = {};
    if (GetModuleFileNameW(nullptr, ownPath, MAX_PATH) == 0) ownPath[0] = u'\0';
    ownPath[MAX_PATH - 1] = u'\0';
    const WCHAR* text = (commandLine == nullptr || *commandLine == u'\0') ? ownPath : commandLine;

    MeasuringSink measure;
    splitInto(text, measure);
    // Checked before the totals are narrowed to size_t and used for the allocation.
    if (!argumentBlockFits(measure.count(), measure.textBytes())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    const std::size_t pointerBytes = sizeof(LPWSTR) * static_cast<std::size_t>(measure.count());
    auto* block = static_cast<unsigned char*>(
        LocalAlloc(LPTR, argumentBlockSize(measure.count(), measure.textBytes())));
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    auto* pointers = reinterpret_cast<LPWSTR*>(block);
    // The texts start right behind the last pointer. For "a" and "bc" that is two pointers, then 2
    // + 3 code units with the terminators.
    StoringSink store(pointers, reinterpret_cast<WCHAR*>(block + pointerBytes));
    splitInto(text, store);
    *count = static_cast<int>(measure.count());
    return pointers;
}
