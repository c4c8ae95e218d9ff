// A diagnostics line for the ways the loader ends without a message box.
#pragma once

#include <exception>

#include "platform/win32.h"

// Writes one line naming the error that ends the loader quietly (the window is
// destroyed) to the debug output. Only an error raised for a failed platform
// call carries a reason; for any other ("OpenGL error", an EGL failure) the
// last error is left out, since it belongs to some earlier call.
void reportQuietEnd(const std::exception& error);
// For an end that no error object describes ("Unknown exception").
void reportQuietEnd(const char* message);
// For an end caused by the platform call that has just failed: its reason is
// the current last error.
void reportQuietEndAfterFailedCall(const char* message);
