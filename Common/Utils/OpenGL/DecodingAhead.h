// PNG resources decoded ahead of the moment their textures are made, on a
// second core: the start-up pictures can be decoded while the window and EGL
// start. Only the decoding moves; the texture of each picture is still made
// where it always was, on the GUI thread, from the picture collected here.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Common/Utils/OpenGL/ImageKit.h"
#include "Common/Utils/OpenGL/PngResource.h"
#include "platform/win32.h"

namespace OpenGL {

class DecodingAhead {
public:
    // Looks the resources up here, on the calling thread, in the order given
    // (the platform's resource calls stay on the GUI thread), then decodes them
    // one after the other on a worker thread. When no thread can be started,
    // each picture is decoded when it is collected.
    DecodingAhead(HMODULE module, const std::vector<int>& resourceIds, LPCWSTR resourceType);
    // Waits for the worker; pictures not begun by then are not decoded.
    ~DecodingAhead();
    DecodingAhead(const DecodingAhead&) = delete;
    DecodingAhead& operator=(const DecodingAhead&) = delete;

    // The decoded picture of `resourceId`, one of those given, once it is
    // ready. Raises what Image2D::loadFromResource raises for it, "Can't load
    // image", when its lookup failed or its bytes are no readable PNG. The
    // picture stays here; ImageKit::destroy frees it once it is uploaded.
    ImageKit& picture(int resourceId);

private:
    struct Picture {
        int resourceId = 0;
        ResourceBytes bytes{nullptr, 0};
        std::exception_ptr lookupError;  // the lookup's own error, raised on collection
        ImageKit image;
        bool decoded = false;
        bool finished = false;  // guarded by `lock` while the worker runs
    };

    void decodeAll();
    void decode(Picture& picture);

    std::unique_ptr<Picture[]> pictures;
    std::size_t count;
    std::mutex lock;
    std::condition_variable finishedOne;
    bool stopping = false;
    std::thread worker;
};

}  // namespace OpenGL
