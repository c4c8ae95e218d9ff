// Splits arbitrary UTF-16 command lines and checks the argument block: the
// count stays within what the text can hold, every pointer points into the
// text area right after the pointer array, and each text continues exactly
// where the previous one ended, within the bytes the block was sized for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/ArgumentBlock.h"
#include "app/WinMain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<WCHAR> commandLine(size / 2 + 1, u'\0');
    std::memcpy(commandLine.data(), data, size / 2 * 2);
    std::size_t length = 0;
    while (commandLine[length] != u'\0') ++length;

    int count = -1;
    LPWSTR* block = splitCommandLine(commandLine.data(), &count);
    if (length == 0) {
        // The program's own path is split instead; only the release matters.
        if (block != nullptr) LocalFree(block);
        return 0;
    }
    if (block == nullptr) std::abort();
    // The first argument always exists; every later one takes at least one
    // character of the text.
    if (count < 1 || static_cast<std::size_t>(count) > length + 1) std::abort();

    const auto* blockStart = reinterpret_cast<const unsigned char*>(block);
    const auto* textStart = reinterpret_cast<const WCHAR*>(block + count);
    // Texts never hold more characters than the line, plus one terminator each.
    const std::size_t textBytes = (length + static_cast<std::size_t>(count)) * sizeof(WCHAR);
    const auto* blockEnd = blockStart + argumentBlockSize(static_cast<std::uint64_t>(count), textBytes);

    const WCHAR* expected = textStart;
    for (int i = 0; i < count; ++i) {
        const WCHAR* text = block[i];
        if (text != expected) std::abort();
        const WCHAR* end = text;
        while (reinterpret_cast<const unsigned char*>(end + 1) <= blockEnd && *end != u'\0') ++end;
        if (reinterpret_cast<const unsigned char*>(end + 1) > blockEnd) std::abort();
        expected = end + 1;
    }
    LocalFree(block);
    return 0;
}
