/*
 * Looks up a list of PNG resources at construction, decodes them in that order on a worker thread
 * and hands each one out through picture(), which waits until its entry is finished. The entries
 * are shared by both threads; `lock` and `finishedOne` pass each one from the worker to the
 * collector.
 */
#include "Common/Utils/OpenGL/DecodingAhead.h"

#include <stdexcept>
#include <system_error>

namespace OpenGL {

DecodingAhead::DecodingAhead(HMODULE module, const std::vector<int>& resourceIds, LPCWSTR resourceType)
    : pictures(new Picture[resourceIds.size()]), count(resourceIds.size()) {
    std::size_t i = 0;
    for (const int id : resourceIds) {
        Picture& picture = pictures[i++];
        picture.resourceId = id;
        try {
            picture.bytes = findPictureResource(module, id, resourceType);
        } catch (...) {
            picture.lookupError = std::current_exception();
            // Marks the entry so that the worker skips it; the stored error comes out when the
            // picture is collected.
            picture.finished = true;
        }
    }
    try {
        // Started last: the worker reads `pictures` without further setup, and the lookup errors
        // are no longer written once it runs.
        worker = std::thread([this] { decodeAll(); });
    } catch (const std::system_error&) {
        // No second thread: picture() decodes on the caller's thread instead.
    }
}

DecodingAhead::~DecodingAhead() {
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    if (worker.joinable()) worker.join();
}

void DecodingAhead::decode(Picture& picture) {
    // The kit's decoding is plain libpng on bytes of the program; it touches
    // no state shared with the GUI thread.
    picture.decoded = picture.image.decode(picture.bytes.data, picture.bytes.size, ImageKit::Format::png);
}

void DecodingAhead::decodeAll() {
    for (std::size_t i = 0; i < count; ++i) {
        Picture& picture = pictures[i];
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (stopping) return;
            if (picture.finished) continue;
        }
        // Decoded without the lock, so a caller can collect an earlier picture meanwhile. Setting
        // `finished` under the lock afterwards is what makes the result visible to the waiting
        // thread.
        decode(picture);
        {
            const std::lock_guard<std::mutex> guard(lock);
            picture.finished = true;
        }
        finishedOne.notify_all();
    }
}

ImageKit& DecodingAhead::picture(int resourceId) {
    Picture* found = nullptr;
    for (std::size_t i = 0; i < count && found == nullptr; ++i) {
        if (pictures[i].resourceId == resourceId) found = &pictures[i];
    }
    if (found == nullptr) throw std::logic_error("picture not decoded ahead");
    if (found->lookupError) std::rethrow_exception(found->lookupError);
    // The worker stays joinable until the destructor joins it, even after its last picture, so
    // this branch is taken whenever a thread was started.
    if (worker.joinable()) {
        std::unique_lock<std::mutex> guard(lock);
        finishedOne.wait(guard, [found] { return found->finished; });
    } else if (!found->finished) {
        decode(*found);
        found->finished = true;
    }
    if (!found->decoded) throw std::runtime_error("Can't load image");
    return found->image;
}

}  // namespace OpenGL
