// The platform layer's way down to the system, in one place: the calls whose
// failures the loader's error paths are tested with. Each member is a plain
// pointer that production never changes, so a call through it costs one
// indirect call and asks nothing; its default is the real call.
//
// A test makes the system fail by putting a function of its own in a member,
// from test-only sources (tests/support/SystemCallFaults.h arms a member by
// name: a member that does not exist does not compile). Faults of system
// calls that nothing here reaches are made from outside the process, with
// strace's fault injection (tests/faults/).
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include "platform/text/crt.h"
#include "platform/win32.h"

namespace platform {

// The kernel's calls under the files the loader reads and writes: what only a
// broken disk, a full one or a file system in user space answers, and what
// the tests, which run as root, cannot make a real file refuse. Plain POSIX,
// since the session helper shares the platform's file writing.
struct HostCalls {
    // Reading a stream's file, and creating a replacing file's new one
    // (O_TMPFILE first, a named temporary where that is refused).
    int (*open)(const char* path, int flags, mode_t mode);
    // A reading stream's bytes.
    ssize_t (*read)(int descriptor, void* bytes, size_t size);
    // Every write of a file's content (writeAll).
    ssize_t (*write)(int descriptor, const void* bytes, size_t size);
    // Putting a replacing file in place of the old one.
    int (*rename)(const char* from, const char* to);
    // RemoveDirectoryW.
    int (*rmdir)(const char* path);
    // The listing behind FindFirstFileW.
    DIR* (*opendir)(const char* path);
};
extern HostCalls hostCalls;

// Calls of the Win32-style layer that nothing beneath them makes fail here,
// as it does on the device (a window, a timer, a resource table, memory the
// layer keeps), or whose host failure no test can bring about in its own
// process (a program that cannot start). The loader's handling of each is
// tested through its member here. The exported call forwards to its member.
struct Win32Calls {
    decltype(&::GetMonitorInfoW) GetMonitorInfoW;
    decltype(&::CreateWindowExW) CreateWindowExW;
    decltype(&::SetWindowPos) SetWindowPos;
    decltype(&::SetForegroundWindow) SetForegroundWindow;
    decltype(&::GetClientRect) GetClientRect;
    decltype(&::BeginPaint) BeginPaint;
    decltype(&::KillTimer) KillTimer;
    decltype(&::GetDC) GetDC;
    decltype(&::ReleaseDC) ReleaseDC;
    decltype(&::LocalAlloc) LocalAlloc;
    // Fails by giving the block back.
    decltype(&::LocalFree) LocalFree;
    decltype(&::GetModuleFileNameW) GetModuleFileNameW;
    decltype(&::FindResourceW) FindResourceW;
    decltype(&::SizeofResource) SizeofResource;
    decltype(&::LoadResource) LoadResource;
    decltype(&crt::fopen) fopen;
    // Fails with WEOF; the stream then takes nothing more.
    decltype(&crt::fputwc) fputwc;
    decltype(&::SHGetSpecialFolderPath) SHGetSpecialFolderPath;
    decltype(&::SHCreateShortcut) SHCreateShortcut;
    decltype(&::CopyFileW) CopyFileW;
    decltype(&::CreateProcessW) CreateProcessW;
};
extern Win32Calls win32Calls;

}  // namespace platform
