// The calls that bound the phases of a start, intercepted in the preloaded
// shim and stamped into the phase log: the entry into main, the X connection
// and window, EGL's start, each picture's decoding (libpng) and upload
// (glTexImage2D), the libraries loaded at run time, the draw calls, waits on another thread, and file calls
// with their paths (the descriptors opened by them are followed through later calls). Each forwards to the
// real function found with dlsym(RTLD_NEXT); the order of the program's own calls does not change.
//
// No C library header that declares the file functions is included: their
// fortified or large-file variants would clash with these definitions.
#include <EGL/egl.h>
#include <GLES/gl.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <png.h>
#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdarg>

#include "phase_log.h"

namespace {

// The next definition of a function: the real one. Looked up once per
// function (the lambda in REAL is one per call site).
template <class Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

#define REAL(type, name)                            \
    ([]() {                                         \
        static const auto found = real<type>(name); \
        return found;                               \
    }())

// Descriptors opened by a path, so that their later calls are file work too
// (a program's sockets and pipes are not).
constexpr int trackedLimit = 4096;
std::atomic<bool> tracked[trackedLimit];

void track(int fd, bool on) {
    if (fd >= 0 && fd < trackedLimit) tracked[fd] = on;
}

bool isTracked(int fd) {
    return fd >= 0 && fd < trackedLimit && tracked[fd];
}

// One call on a path: marked around, its descriptor (when it returns one) tracked.
template <class Call>
auto pathCall(const char* path, bool opens, Call&& call) {
    if (!phase::enabled()) return call();
    phase::mark("file<", 0, path);
    const auto result = call();
    if (opens) track(static_cast<int>(result), result >= 0);
    phase::mark(opens ? "open>" : "file>", static_cast<long>(result), path);
    return result;
}

template <class Call>
auto descriptorCall(int fd, bool closes, Call&& call) {
    if (!phase::enabled() || !isTracked(fd)) return call();
    phase::mark("fdfile<", fd);
    const auto result = call();
    if (closes) track(fd, false);
    phase::mark("fdfile>", fd);
    return result;
}

}  // namespace

extern "C" {

using MainFunction = int (*)(int, char**, char**);
int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtldFini)(), void* stackEnd) {
    using Start = int (*)(MainFunction, int, char**, void (*)(), void (*)(), void (*)(), void*);
    phase::mark("main");
    return REAL(Start, "__libc_start_main")(main, argc, argv, init, fini, rtldFini, stackEnd);
}

Display* XOpenDisplay(const char* name) {
    phase::mark("xopen<");
    Display* display = REAL(Display * (*)(const char*), "XOpenDisplay")(name);
    phase::mark("xopen>");
    return display;
}

Window XCreateWindow(Display* display, Window parent, int x, int y, unsigned width, unsigned height,
                     unsigned border, int depth, unsigned kind, Visual* visual, unsigned long mask,
                     XSetWindowAttributes* attributes) {
    using Create = Window (*)(Display*, Window, int, int, unsigned, unsigned, unsigned, int, unsigned,
                              Visual*, unsigned long, XSetWindowAttributes*);
    const Window window = REAL(Create, "XCreateWindow")(display, parent, x, y, width, height, border, depth,
                                                        kind, visual, mask, attributes);
    phase::mark("window", static_cast<long>(window));
    return window;
}

Window XCreateSimpleWindow(Display* display, Window parent, int x, int y, unsigned width, unsigned height,
                           unsigned border, unsigned long borderPixel, unsigned long background) {
    using Create =
        Window (*)(Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long, unsigned long);
    const Window window = REAL(Create, "XCreateSimpleWindow")(display, parent, x, y, width, height, border,
                                                              borderPixel, background);
    phase::mark("window", static_cast<long>(window));
    return window;
}

int XMapWindow(Display* display, Window window) {
    phase::mark("map");
    return REAL(int (*)(Display*, Window), "XMapWindow")(display, window);
}

int XMapRaised(Display* display, Window window) {
    phase::mark("map");
    return REAL(int (*)(Display*, Window), "XMapRaised")(display, window);
}

// Loading a library at run time: within EGL's start, Mesa's driver. Passed
// on as it is; the libraries it loads are found by their full paths.
void* dlopen(const char* file, int mode) {
    phase::mark("dlopen<", 0, file);
    void* library = REAL(void* (*)(const char*, int), "dlopen")(file, mode);
    phase::mark("dlopen>");
    return library;
}

EGLDisplay eglGetDisplay(EGLNativeDisplayType native) {
    phase::mark("egl<");
    return REAL(EGLDisplay(*)(EGLNativeDisplayType), "eglGetDisplay")(native);
}

EGLBoolean eglMakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
    const EGLBoolean made = REAL(EGLBoolean(*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext),
                                 "eglMakeCurrent")(display, draw, read, context);
    if (draw != EGL_NO_SURFACE) phase::mark("egl>");
    return made;
}

// The loader's decoder: one read structure per picture.
png_structp png_create_read_struct(png_const_charp version, png_voidp errorPointer, png_error_ptr onError,
                                   png_error_ptr onWarning) {
    phase::mark("decode<");
    return REAL(png_structp(*)(png_const_charp, png_voidp, png_error_ptr, png_error_ptr),
                "png_create_read_struct")(version, errorPointer, onError, onWarning);
}

void png_destroy_read_struct(png_structpp png, png_infopp info, png_infopp endInfo) {
    REAL(void (*)(png_structpp, png_infopp, png_infopp), "png_destroy_read_struct")(png, info, endInfo);
    phase::mark("decode>");
}

// The plain programs' decoder: libpng's simplified API.
int png_image_begin_read_from_file(png_imagep image, const char* file) {
    phase::mark("decode<");
    return REAL(int (*)(png_imagep, const char*), "png_image_begin_read_from_file")(image, file);
}

int png_image_finish_read(png_imagep image, png_const_colorp background, void* buffer, png_int_32 stride,
                          void* colormap) {
    const int read = REAL(int (*)(png_imagep, png_const_colorp, void*, png_int_32, void*),
                          "png_image_finish_read")(image, background, buffer, stride, colormap);
    phase::mark("decode>");
    return read;
}

void glTexImage2D(GLenum target, GLint level, GLint format, GLsizei width, GLsizei height, GLint border,
                  GLenum pixelFormat, GLenum type, const void* pixels) {
    char size[32];
    int length = 0;
    for (const long part : {static_cast<long>(width), -1L, static_cast<long>(height)}) {
        if (part < 0) {
            size[length++] = 'x';
            continue;
        }
        char digits[16];
        int count = 0;
        long rest = part;
        do digits[count++] = static_cast<char>('0' + rest % 10);
        while ((rest /= 10) != 0 && count < 15);
        while (count > 0 && length < 30) size[length++] = digits[--count];
    }
    size[length] = '\0';
    phase::mark("upload<", 0, size);
    REAL(void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*), "glTexImage2D")
    (target, level, format, width, height, border, pixelFormat, type, pixels);
    phase::mark("upload>");
}

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    phase::mark("draw<");
    REAL(void (*)(GLenum, GLint, GLsizei), "glDrawArrays")(mode, first, count);
    phase::mark("draw>");
}

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    phase::mark("draw<");
    REAL(void (*)(GLenum, GLsizei, GLenum, const void*), "glDrawElements")(mode, count, type, indices);
    phase::mark("draw>");
}

void glClear(GLbitfield mask) {
    phase::mark("draw<");
    REAL(void (*)(GLbitfield), "glClear")(mask);
    phase::mark("draw>");
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    phase::mark("wait<");
    const int result =
        REAL(int (*)(pthread_cond_t*, pthread_mutex_t*), "pthread_cond_wait")(condition, mutex);
    phase::mark("wait>");
    return result;
}

int pthread_join(pthread_t thread, void** result) {
    phase::mark("wait<");
    const int joined = REAL(int (*)(pthread_t, void**), "pthread_join")(thread, result);
    phase::mark("wait>");
    return joined;
}

// File calls.
struct stat;
typedef struct _IO_FILE FILE;
int fileno(FILE* file);

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const unsigned mode = va_arg(rest, unsigned);
    va_end(rest);
    return pathCall(path, true,
                    [&] { return REAL(int (*)(const char*, int, ...), "open")(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const unsigned mode = va_arg(rest, unsigned);
    va_end(rest);
    return pathCall(path, true,
                    [&] { return REAL(int (*)(const char*, int, ...), "open64")(path, flags, mode); });
}

int openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const unsigned mode = va_arg(rest, unsigned);
    va_end(rest);
    return pathCall(path, true, [&] {
        return REAL(int (*)(int, const char*, int, ...), "openat")(folder, path, flags, mode);
    });
}

// With 64-bit file offsets the C library's header names this fopen64, which
// is the one the program calls.
int openat64(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const unsigned mode = va_arg(rest, unsigned);
    va_end(rest);
    return pathCall(path, true, [&] {
        return REAL(int (*)(int, const char*, int, ...), "openat64")(folder, path, flags, mode);
    });
}

FILE* fopen(const char* path, const char* mode) {
    if (!phase::enabled()) return REAL(FILE * (*)(const char*, const char*), "fopen")(path, mode);
    phase::mark("file<", 0, path);
    FILE* file = REAL(FILE * (*)(const char*, const char*), "fopen")(path, mode);
    if (file != nullptr) track(fileno(file), true);
    phase::mark("open>", file != nullptr ? fileno(file) : -1, path);
    return file;
}

int fclose(FILE* file) {
    const int fd = file != nullptr ? fileno(file) : -1;
    return descriptorCall(fd, true, [&] { return REAL(int (*)(FILE*), "fclose")(file); });
}

int stat(const char* path, struct stat* status) {
    return pathCall(path, false,
                    [&] { return REAL(int (*)(const char*, struct stat*), "stat")(path, status); });
}

// The program is built with 64-bit file offsets: its stat calls are these.
int stat64(const char* path, struct stat* status) {
    return pathCall(path, false,
                    [&] { return REAL(int (*)(const char*, struct stat*), "stat64")(path, status); });
}

int lstat64(const char* path, struct stat* status) {
    return pathCall(path, false,
                    [&] { return REAL(int (*)(const char*, struct stat*), "lstat64")(path, status); });
}

int fstat64(int fd, struct stat* status) {
    return descriptorCall(fd, false, [&] { return REAL(int (*)(int, struct stat*), "fstat64")(fd, status); });
}

int lstat(const char* path, struct stat* status) {
    return pathCall(path, false,
                    [&] { return REAL(int (*)(const char*, struct stat*), "lstat")(path, status); });
}

int access(const char* path, int mode) {
    return pathCall(path, false, [&] { return REAL(int (*)(const char*, int), "access")(path, mode); });
}

int mkdir(const char* path, unsigned mode) {
    return pathCall(path, false, [&] { return REAL(int (*)(const char*, unsigned), "mkdir")(path, mode); });
}

int rename(const char* from, const char* to) {
    return pathCall(to, false, [&] { return REAL(int (*)(const char*, const char*), "rename")(from, to); });
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return pathCall(to, false, [&] {
        return REAL(int (*)(int, const char*, int, const char*, int), "linkat")(fromFolder, from, toFolder,
                                                                                to, flags);
    });
}

int close(int fd) {
    return descriptorCall(fd, true, [&] { return REAL(int (*)(int), "close")(fd); });
}

int fstat(int fd, struct stat* status) {
    return descriptorCall(fd, false, [&] { return REAL(int (*)(int, struct stat*), "fstat")(fd, status); });
}

ssize_t read(int fd, void* buffer, size_t size) {
    return descriptorCall(fd, false,
                          [&] { return REAL(ssize_t(*)(int, void*, size_t), "read")(fd, buffer, size); });
}

ssize_t write(int fd, const void* buffer, size_t size) {
    return descriptorCall(
        fd, false, [&] { return REAL(ssize_t(*)(int, const void*, size_t), "write")(fd, buffer, size); });
}

// pread64 under 64-bit file offsets.
ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    return descriptorCall(fd, false, [&] {
        return REAL(ssize_t(*)(int, void*, size_t, off_t), "pread")(fd, buffer, size, offset);
    });
}

int fsync(int fd) {
    return descriptorCall(fd, false, [&] { return REAL(int (*)(int), "fsync")(fd); });
}

int flock(int fd, int operation) {
    return descriptorCall(fd, false, [&] { return REAL(int (*)(int, int), "flock")(fd, operation); });
}

int fchmod(int fd, unsigned mode) {
    return descriptorCall(fd, false, [&] { return REAL(int (*)(int, unsigned), "fchmod")(fd, mode); });
}

}  // extern "C"
