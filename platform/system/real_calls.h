// The platform's own implementations of the calls in platform/system_calls.h's
// Win32Calls: the members' defaults. Besides their definitions, only the
// table names them (win32_calls.cpp); everything else calls the exported
// call, which forwards to the member.
#pragma once

#include "platform/system_calls.h"

namespace platform::real {

decltype(::GetMonitorInfoW) GetMonitorInfoW;
decltype(::CreateWindowExW) CreateWindowExW;
decltype(::SetWindowPos) SetWindowPos;
decltype(::SetForegroundWindow) SetForegroundWindow;
decltype(::GetClientRect) GetClientRect;
decltype(::BeginPaint) BeginPaint;
decltype(::KillTimer) KillTimer;
decltype(::GetDC) GetDC;
decltype(::ReleaseDC) ReleaseDC;
decltype(::LocalAlloc) LocalAlloc;
decltype(::LocalFree) LocalFree;
decltype(::GetModuleFileNameW) GetModuleFileNameW;
decltype(::FindResourceW) FindResourceW;
decltype(::SizeofResource) SizeofResource;
decltype(::LoadResource) LoadResource;
decltype(crt::fopen) fopen;
decltype(crt::fputwc) fputwc;
decltype(::SHGetSpecialFolderPath) SHGetSpecialFolderPath;
decltype(::SHCreateShortcut) SHCreateShortcut;
decltype(::CopyFileW) CopyFileW;
decltype(::CreateProcessW) CreateProcessW;

}  // namespace platform::real
