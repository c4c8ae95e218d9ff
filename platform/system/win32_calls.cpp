// The table of platform/system_calls.h's Win32Calls, and the exported calls
// that go through it (fputwc's is beside its stream, crt.cpp).
#include "platform/system/real_calls.h"

// Constant initialization fills the table before any constructor of a static object runs, so even
// such early code can call through it. The initializers have to follow the order of the members in
// Win32Calls, and a new member needs its line here: one left out would be null, and the exported
// call would jump to address zero.
constinit platform::Win32Calls platform::win32Calls = {
    .GetMonitorInfoW = real::GetMonitorInfoW,
    .CreateWindowExW = real::CreateWindowExW,
    .SetWindowPos = real::SetWindowPos,
    .SetForegroundWindow = real::SetForegroundWindow,
    .GetClientRect = real::GetClientRect,
    .BeginPaint = real::BeginPaint,
    .KillTimer = real::KillTimer,
    .GetDC = real::GetDC,
    .ReleaseDC = real::ReleaseDC,
    .LocalAlloc = real::LocalAlloc,
    .LocalFree = real::LocalFree,
    .GetModuleFileNameW = real::GetModuleFileNameW,
    .FindResourceW = real::FindResourceW,
    .SizeofResource = real::SizeofResource,
    .LoadResource = real::LoadResource,
    .fopen = real::fopen,
    .fputwc = real::fputwc,
    .SHGetSpecialFolderPath = real::SHGetSpecialFolderPath,
    .SHCreateShortcut = real::SHCreateShortcut,
    .CopyFileW = real::CopyFileW,
    .CreateProcessW = real::CreateProcessW,
};

using platform::win32Calls;

// Inside the body the name after the dot is the table's member, not this function, so the call
// does not recurse. The same holds for the forwarders below. Each reads its pointer at the moment
// of the call, so a member replaced between two calls takes effect from the second.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    return win32Calls.GetMonitorInfoW(monitor, info);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    // Position, size and the two handles beside them go on in the declared order. x, y, width and
    // height share one type, so a swapped pair would still compile.
    return win32Calls.CreateWindowExW(exStyle, className, windowName, style, x, y, width, height, parent,
                                      menu, instance, param);
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    return win32Calls.SetWindowPos(window, insertAfter, x, y, width, height, flags);
}

BOOL SetForegroundWindow(HWND window) {
    return win32Calls.SetForegroundWindow(window);
}

BOOL GetClientRect(HWND window, RECT* rect) {
    return win32Calls.GetClientRect(window, rect);
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    return win32Calls.BeginPaint(window, paint);
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    return win32Calls.KillTimer(window, id);
}

HDC GetDC(HWND window) {
    return win32Calls.GetDC(window);
}

int ReleaseDC(HWND window, HDC deviceContext) {
    return win32Calls.ReleaseDC(window, deviceContext);
}

// LocalAlloc and LocalFree are separate members: a function put in one alone must still deal in
// blocks the other accepts.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    return win32Calls.LocalAlloc(flags, bytes);
}

HLOCAL LocalFree(HLOCAL memory) {
    return win32Calls.LocalFree(memory);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    return win32Calls.GetModuleFileNameW(module, fileName, size);
}

// Finding, measuring and loading a resource have a member each, so a test can let the lookup
// succeed and fail a later step.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    return win32Calls.FindResourceW(module, name, type);
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    return win32Calls.SizeofResource(module, resource);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    return win32Calls.LoadResource(module, resource);
}

// Only the narrow-path open passes here. crt::_wfopen opens its stream without this member, so a
// fault put in it leaves wide-path opens working.
crt::FILE* crt::fopen(const char* path, const char* mode) {
    return win32Calls.fopen(path, mode);
}

BOOL SHGetSpecialFolderPath(HWND owner, LPWSTR path, int folder, BOOL create) {
    return win32Calls.SHGetSpecialFolderPath(owner, path, folder, create);
}

BOOL SHCreateShortcut(LPWSTR shortcut, LPWSTR target) {
    return win32Calls.SHCreateShortcut(shortcut, target);
}

BOOL CopyFileW(LPCWSTR existingFile, LPCWSTR newFile, BOOL failIfExists) {
    return win32Calls.CopyFileW(existingFile, newFile, failIfExists);
}

// commandLine goes down as the caller's own writable buffer, with no copy taken here.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
    return win32Calls.CreateProcessW(applicationName, commandLine, processAttributes, threadAttributes,
                                     inheritHandles, creationFlags, environment, currentDirectory,
                                     startupInfo, processInformation);
}
