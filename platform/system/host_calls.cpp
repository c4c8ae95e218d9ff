// The real kernel calls behind platform/system_calls.h's HostCalls.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/system_calls.h"

namespace {

// open(2) takes its mode through "...", which no typed pointer can name.
int openFile(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

}  // namespace

constinit platform::HostCalls platform::hostCalls = {
    .open = openFile,
    .read = ::read,
    .write = ::write,
    .rename = ::rename,
    .rmdir = ::rmdir,
    .opendir = ::opendir,
};
