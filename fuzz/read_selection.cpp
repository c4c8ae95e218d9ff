// Puts arbitrary bytes into config.txt and reads the selection: it must be
// the characters of the bytes' valid UTF-8 beginning, at most 32767 of them.
// Writing that selection back must store exactly its UTF-8 form, or, when it
// ends in half a character pair, leave the file as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "apps/SelectionStore.h"
#include "platform/files/device_root.h"

namespace {

namespace fs = std::filesystem;

// Counted in UTF-16 units: a character above U+FFFF takes two, so the limit can fall between its
// halves.
constexpr std::size_t longestSelection = 32767;

const fs::path& deviceRoot() {
    static const fs::path root = [] {
        // The random number keeps fuzzing processes that run side by side from overwriting each
        // other's config.txt.
        fs::path folder =
            fs::temp_directory_path() / ("kt7-fuzz-root-" + std::to_string(std::random_device()()));
        fs::create_directories(folder);
        return folder;
    }();
    return root;
}

void removeDeviceRoot() {
    std::error_code ignored;
    fs::remove_all(deviceRoot(), ignored);
}

const fs::path& configFile() {
    static const fs::path file = [] {
        if (!platform::setDeviceRoot(deviceRoot().string())) std::abort();
        // Registered after deviceRoot() has built its static path. Exit handlers and static
        // destructors run in reverse order, so the folder is removed while that path still exists.
        std::atexit(removeDeviceRoot);
        fs::path config = platform::hostPath(configPath());
        fs::create_directories(config.parent_path());
        return config;
    }();
    return file;
}

void put(const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before anyone reads it back.
    std::ofstream(configFile(), std::ios::binary | std::ios::trunc) << bytes;
}

std::string get() {
    std::ifstream in(configFile(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Characters of the valid UTF-8 beginning of `bytes`, and how many bytes
// those characters took.
std::u16string validBeginning(const std::string& bytes, std::size_t limit, std::size_t& used) {
    std::u16string wide;
    used = 0;
    while (used < bytes.size() && wide.size() < limit) {
        const unsigned char lead = static_cast<unsigned char>(bytes[used]);
        const std::size_t length = lead < 0x80                    ? 1
                                   : lead >= 0xC2 && lead <= 0xDF ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 0;
        if (length == 0 || used + length > bytes.size()) break;
        // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[used + k]);
            valid = valid && (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, to refuse overlong forms: E0 80 80 has a valid shape but
        // gives 0, below the 0x800 that three bytes must reach.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!valid || value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            break;
        if (value >= 0x10000) {
            wide += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            // With one place left only the high half is kept, which is how a selection comes to
            // end in half a pair. `used` still advances by all four bytes.
            if (wide.size() < limit) wide += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(value);
        }
        used += length;
    }
    return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    configFile();
    put(bytes);
    const std::u16string selection = readSelection();
    std::size_t used = 0;
    if (selection != validBeginning(bytes, longestSelection, used)) std::abort();

    // A high surrogate at the end has no UTF-8 form, so this decides which of the two outcomes the
    // write must have.
    const bool endsInHalfAPair =
        !selection.empty() && selection.back() >= 0xD800 && selection.back() <= 0xDBFF;
    writeSelection(selection);
    if (endsInHalfAPair) {
        if (get() != bytes) std::abort();  // nothing half-written over the old content
    } else {
        // The rest of the old content must be gone too: from 61 62 FF 63 the selection is "ab",
        // `used` is 2, and the file must end up as 61 62.
        if (get() != bytes.substr(0, used)) std::abort();
        if (readSelection() != selection) std::abort();
    }
    return 0;
}
