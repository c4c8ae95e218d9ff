// The plainest program that does the loader's start-up work: a full-screen X
// window, EGL bound to it with a 5-6-5 window configuration, and the six
// start-up pictures decoded with libpng and uploaded as power-of-two textures.
// The start-up benchmark compares the loader against it.
// With --splash it then draws the splash over the whole window and presents
// it: the loader's first frame done plainly (bench/startup.sh times both to
// that swap). With --chooser it also uploads the chooser's background and
// draws the chooser's frame once (background and two buttons, raw GL), so that
// the loader showing its chooser can be compared with the same work done plainly.
//   minimal_start RESOURCE_SCRIPT [--splash | --chooser]
//   (resources/loader.rc: lines `108 PNG "splash.png"`)
#include <EGL/egl.h>
#include <GLES/gl.h>
#include <X11/Xlib.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plain_egl_window.h"
#include "plain_texture.h"

namespace {

PlainTexture upload(const std::string& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    const unsigned width = image.width, height = image.height;
    const unsigned textureWidth = nextPow2(width), textureHeight = nextPow2(height);
    std::vector<unsigned char> pixels(static_cast<size_t>(textureWidth) * textureHeight * 4);
    // Bottom row first, each row textureWidth wide: the texture layout itself.
    // With a negative stride libpng still takes the start of the buffer.
    const png_int_32 stride = -static_cast<png_int_32>(textureWidth * 4);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), stride, nullptr)) return {};
    return uploadPlainTexture(pixels.data(), width, height);
}

// Picture files of the resource script by identifier.
std::map<int, std::string> pictureFiles(const std::string& script) {
    std::map<int, std::string> files;
    const std::string folder = script.substr(0, script.find_last_of('/') + 1);
    std::ifstream in(script);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        int id = 0;
        std::string type, name;
        if (fields >> id >> type >> name && type == "PNG" && name.size() > 2) {
            files[id] = folder + name.substr(1, name.size() - 2);
        }
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const bool chooser = argc == 3 && std::string(argv[2]) == "--chooser";
    const bool splash = argc == 3 && std::string(argv[2]) == "--splash";
    if (argc != 2 && !chooser && !splash) {
        std::fprintf(stderr, "usage: %s RESOURCE_SCRIPT [--splash | --chooser]\n", argv[0]);
        return 64;
    }
    PlainEglWindow plain;
    if (!openPlainEglWindow(plain)) return 1;
    Display* display = plain.display;
    EGLDisplay egl = plain.egl;
    EGLSurface surface = plain.surface;

    // The window's two pictures, then each application's highlighted and normal one.
    const std::map<int, std::string> files = pictureFiles(argv[1]);
    std::map<int, PlainTexture> textures;
    for (int id : {108, 118, 114, 117, 116, 115, 107}) {
        if (id == 107 && !chooser) break;
        const auto file = files.find(id);
        if (file == files.end() || (textures[id] = upload(file->second)).id == 0) {
            std::fprintf(stderr, "minimal_start: cannot upload picture %d\n", id);
            return 1;
        }
    }
    if (chooser || splash) {
        const int screen = DefaultScreen(display);
        const float width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
        beginPlainDrawing(width, height);
        if (splash) {
            drawPlainTexture(textures[108], 0, 0, width, height);
        } else {
            drawPlainTexture(textures[107], 0, 0, width, height);
            drawPlainTexture(textures[117], 211, 130, 589, 190);
            drawPlainTexture(textures[116], 211, 210, 589, 270);
        }
        eglSwapBuffers(egl, surface);
        glFinish();
    }
    eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(egl);
    XCloseDisplay(display);
    return 0;
}
