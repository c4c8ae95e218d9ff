// The calls that bound the phases of a start, intercepted in the preloaded
// shim and stamped into the phase log: the entry into main, the X connection
// and window, EGL's start, each picture's decoding (libpng) and upload
// (glTexImage2D), the libraries loaded at run time, the draw calls and waits
// on another thread (file calls: phase_file_marks.cpp). Each forwards to the
// real function; the order of the program's own calls does not change.
#include <EGL/egl.h>
#include <GLES/gl.h>
#include <X11/Xlib.h>
#include <png.h>
#include <pthread.h>

#include <cstdio>

#include "phase_forward.h"
#include "phase_log.h"

extern "C" {

using MainFunction = int (*)(int, char**, char**);
// The C library's entry point, called after the shared libraries' constructors have run; the mark
// therefore ends the loading segment. It has no begin or end sign, so the breakdown opens no phase
// for it.
int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtldFini)(), void* stackEnd) {
    using Start = int (*)(MainFunction, int, char**, void (*)(), void (*)(), void (*)(), void*);
    phase::mark("main");
    return REAL(Start, "__libc_start_main")(main, argc, argv, init, fini, rtldFini, stackEnd);
}

// The end is marked even when the connection fails and the result is null, so the phase is closed
// either way.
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
    // Marked after the call because the window's identifier is known only then. As a single point
    // it cuts a segment in the breakdown without starting a phase.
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
    // Marked before the call, so the mapping request itself falls into the segment that follows.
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
    // Marked whether or not the library was found: the breakdown counts begins against ends to
    // find the outermost load.
    phase::mark("dlopen>");
    return library;
}

// Opens the EGL phase and leaves it open. The end comes from eglMakeCurrent, so whatever the
// program does between the two calls counts as EGL's start.
EGLDisplay eglGetDisplay(EGLNativeDisplayType native) {
    phase::mark("egl<");
    return REAL(EGLDisplay(*)(EGLNativeDisplayType), "eglGetDisplay")(native);
}

EGLBoolean eglMakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
    const EGLBoolean made = REAL(EGLBoolean(*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext),
                                 "eglMakeCurrent")(display, draw, read, context);
    // Only binding a surface ends the phase. A call that releases the context, as at shutdown,
    // passes EGL_NO_SURFACE and leaves no mark.
    if (draw != EGL_NO_SURFACE) phase::mark("egl>");
    return made;
}

// The loader's decoder: one read structure per picture.
png_structp png_create_read_struct(png_const_charp version, png_voidp errorPointer, png_error_ptr onError,
                                   png_error_ptr onWarning) {
    // The phase lasts until the structure is destroyed, so reading the file, unpacking the rows
    // and the program's own work in between all count as one decode.
    phase::mark("decode<");
    return REAL(png_structp(*)(png_const_charp, png_voidp, png_error_ptr, png_error_ptr),
                "png_create_read_struct")(version, errorPointer, onError, onWarning);
}

void png_destroy_read_struct(png_structpp png, png_infopp info, png_infopp endInfo) {
    // Destroyed first and marked afterwards, so that freeing libpng's memory is still part of the
    // decode.
    REAL(void (*)(png_structpp, png_infopp, png_infopp), "png_destroy_read_struct")(png, info, endInfo);
    phase::mark("decode>");
}

// The plain programs' decoder: libpng's simplified API.
int png_image_begin_read_from_file(png_imagep image, const char* file) {
    // Begins here and ends in png_image_finish_read, so the caller's allocation of the pixel
    // buffer between the two calls is counted as decoding as well.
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
    // Two integers of up to 11 characters, the x and the final zero need at most 24. The buffer
    // may be local because mark copies the text, and it is filled before the mark so that
    // formatting stays out of the upload.
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", static_cast<int>(width), static_cast<int>(height));
    phase::mark("upload<", 0, size);
    REAL(void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*), "glTexImage2D")
    (target, level, format, width, height, border, pixelFormat, type, pixels);
    phase::mark("upload>");
}

// Times the call itself; work that the driver puts off until the swap appears there instead.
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

// Clearing shares the kind of the draw calls, so the breakdown adds it to the same row.
void glClear(GLbitfield mask) {
    phase::mark("draw<");
    REAL(void (*)(GLbitfield), "glClear")(mask);
    phase::mark("draw>");
}

// The real call returns with the mutex locked again, so time spent getting it back is part of the
// wait. Each wakeup, even a spurious one, makes its own pair, and the breakdown sums them. Marking
// while the caller holds the mutex cannot deadlock, as the log takes no lock.
int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    phase::mark("wait<");
    const int result =
        REAL(int (*)(pthread_cond_t*, pthread_mutex_t*), "pthread_cond_wait")(condition, mutex);
    phase::mark("wait>");
    return result;
}

// Shares its kind with the condition wait, so joining a thread and waiting for its signal end up
// in the same row. Joining a thread that has already finished gives a very short wait.
int pthread_join(pthread_t thread, void** result) {
    phase::mark("wait<");
    const int joined = REAL(int (*)(pthread_t, void**), "pthread_join")(thread, result);
    phase::mark("wait>");
    return joined;
}

}  // extern "C"
