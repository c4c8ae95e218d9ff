// Text streams of the device's run-time library over the device root.
//
// Characters are stored as UTF-8 without a byte-order mark and without any
// line-end translation, so whatever was written reads back unchanged. Reading
// stops (WEOF) at the first byte sequence that is not UTF-8, the way the
// device's input stops at a character it cannot deliver.
#include "platform/text/crt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/host_errors.h"
#include "platform/files/host_path.h"
#include "platform/files/read_only.h"
#include "platform/files/replacing_file.h"
#include "platform/system/real_calls.h"
#include "platform/text/utf8.h"

struct crt::FILE {
    bool writing = false;
    int descriptor = -1;                  // reading
    platform::files::ReplacingFile file;  // writing
    std::string buffer;                   // bytes not yet read, or not yet written
    std::size_t position = 0;
    bool endOfFile = false;
    bool failed = false;
    char16_t pendingUnit = 0;  // low half of a pair (reading), high half (writing)
};

namespace crt {
namespace {

using platform::files::setLastErrorFromErrno;
using platform::files::setLastErrorWithoutHostError;

constexpr std::size_t bufferSize = 16 * 1024;

enum class OpenMode { read, write, invalid };

OpenMode parseMode(std::string_view mode) {
    if (mode.empty()) return OpenMode::invalid;
    const char kind = mode.front();
    mode.remove_prefix(1);
    // Text and binary modes are the same here: nothing is translated.
    if (mode != "" && mode != "t" && mode != "b") return OpenMode::invalid;
    if (kind == 'r') return OpenMode::read;
    if (kind == 'w') return OpenMode::write;
    return OpenMode::invalid;
}

FILE* openForReading(const std::string& host) {
    // Non-blocking so that a FIFO cannot stall the caller; only regular
    // files are streams here, as on the device.
    const int descriptor = platform::hostCalls.open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (descriptor < 0) {
        setLastErrorFromErrno(errno);
        return nullptr;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int hostError = S_ISDIR(status.st_mode) ? EISDIR : EACCES;
        ::close(descriptor);
        setLastErrorFromErrno(hostError);
        return nullptr;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    FILE* stream = new FILE;
    stream->descriptor = descriptor;
    return stream;
}

FILE* openForWriting(const std::string& host) {
    // A read-only file is not replaced, as the device's "w" refuses it.
    struct stat status {};
    if (::stat(host.c_str(), &status) == 0 && platform::files::isReadOnly(status)) {
        setLastErrorFromErrno(EACCES);
        return nullptr;
    }
    FILE* stream = new FILE;
    stream->writing = true;
    if (!stream->file.open(host, 0666)) {
        delete stream;
        return nullptr;
    }
    return stream;
}

FILE* openStream(const std::string& host, OpenMode mode) {
    if (mode == OpenMode::read) return openForReading(host);
    if (mode == OpenMode::write) return openForWriting(host);
    setLastErrorWithoutHostError(ERROR_INVALID_PARAMETER);
    errno = EINVAL;
    return nullptr;
}

bool flushOutput(FILE* stream) {
    if (stream->buffer.empty()) return true;
    if (!stream->file.write(stream->buffer.data(), stream->buffer.size())) return false;
    stream->buffer.clear();
    return true;
}

// Makes at least `count` unread bytes available unless the file ends first.
bool fillInput(FILE* stream, std::size_t count) {
    while (stream->buffer.size() - stream->position < count && !stream->endOfFile) {
        stream->buffer.erase(0, stream->position);
        stream->position = 0;
        const std::size_t kept = stream->buffer.size();
        stream->buffer.resize(kept + bufferSize);
        const ssize_t got =
            platform::hostCalls.read(stream->descriptor, stream->buffer.data() + kept, bufferSize);
        if (got < 0 && errno == EINTR) {
            stream->buffer.resize(kept);
            continue;
        }
        if (got < 0) {
            setLastErrorFromErrno(errno);
            stream->buffer.resize(kept);
            stream->failed = true;
            return false;
        }
        stream->buffer.resize(kept + static_cast<std::size_t>(got));
        if (got == 0) stream->endOfFile = true;
    }
    return stream->buffer.size() - stream->position >= count;
}

}  // namespace

}  // namespace crt

crt::FILE* platform::real::fopen(const char* path, const char* mode) {
    using namespace crt;
    if (path == nullptr || mode == nullptr) {
        setLastErrorWithoutHostError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return openStream(platform::files::hostPathFromUtf8(path), parseMode(mode));
}

namespace crt {

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
    std::string host;
    if (mode == nullptr || !platform::files::toHostPath(path, host)) {
        setLastErrorWithoutHostError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string narrowMode;
    for (const WCHAR* unit = mode; *unit != 0; ++unit) {
        narrowMode += *unit < 0x80 ? static_cast<char>(*unit) : '?';
    }
    return openStream(host, parseMode(narrowMode));
}

int fclose(FILE* stream) {
    if (stream == nullptr) {
        setLastErrorWithoutHostError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    bool closed;
    if (stream->writing) {
        // A failed write or a half-finished pair means the content is not
        // what was asked for: the old file stays.
        closed = !stream->failed && stream->pendingUnit == 0 && flushOutput(stream) && stream->file.commit();
    } else {
        closed = ::close(stream->descriptor) == 0;
        if (!closed) setLastErrorFromErrno(errno);
    }
    delete stream;
    return closed ? 0 : -1;
}

wint_t fputwc(WCHAR ch, FILE* stream) {
    const wint_t put = platform::win32Calls.fputwc(ch, stream);
    // A character that did not go in leaves the content wrong: the old
    // file stays, whatever is written after it.
    if (put == WEOF && stream != nullptr && stream->writing) stream->failed = true;
    return put;
}

}  // namespace crt

crt::wint_t platform::real::fputwc(WCHAR ch, crt::FILE* stream) {
    using namespace crt;
    if (stream == nullptr || !stream->writing || stream->failed) {
        setLastErrorWithoutHostError(ERROR_INVALID_HANDLE);
        return WEOF;
    }
    const bool high = ch >= 0xD800 && ch <= 0xDBFF;
    const bool low = ch >= 0xDC00 && ch <= 0xDFFF;
    if (stream->pendingUnit != 0 ? !low : low) {
        // An unpaired surrogate has no UTF-8 form.
        stream->failed = true;
        setLastErrorWithoutHostError(ERROR_INVALID_PARAMETER);
        return WEOF;
    }
    if (high) {
        stream->pendingUnit = ch;
        return ch;
    }
    const char16_t units[] = {low ? stream->pendingUnit : ch, ch};
    stream->buffer += platform::utf16ToUtf8(std::u16string_view(units, low ? 2 : 1));
    stream->pendingUnit = 0;
    if (stream->buffer.size() >= bufferSize && !flushOutput(stream)) {
        stream->failed = true;
        return WEOF;
    }
    return ch;
}

namespace crt {

wint_t fgetwc(FILE* stream) {
    if (stream == nullptr || stream->writing) {
        setLastErrorWithoutHostError(ERROR_INVALID_HANDLE);
        return WEOF;
    }
    if (stream->pendingUnit != 0) {
        const char16_t low = stream->pendingUnit;
        stream->pendingUnit = 0;
        return low;
    }
    if (stream->failed) return WEOF;
    if (!fillInput(stream, 1)) return WEOF;
    const unsigned char lead = static_cast<unsigned char>(stream->buffer[stream->position]);
    const std::size_t wanted = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    fillInput(stream, wanted);
    char32_t codePoint = 0;
    const std::size_t length = platform::decodeUtf8Sequence(
        std::string_view(stream->buffer).substr(stream->position, wanted), codePoint);
    if (length == 0) {
        // Not UTF-8: the stream delivers nothing more.
        stream->failed = true;
        setLastErrorWithoutHostError(ERROR_INVALID_PARAMETER);
        return WEOF;
    }
    stream->position += length;
    if (codePoint < 0x10000) return codePoint;
    stream->pendingUnit = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    return 0xD800 + ((codePoint - 0x10000) >> 10);
}

}  // namespace crt
