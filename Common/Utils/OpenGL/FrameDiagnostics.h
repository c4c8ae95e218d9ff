// Errors that cannot be raised because another one is already travelling.
#pragma once

// Writes "kt7-loader: error while closing a frame: <what>" to the debug output.
void reportDroppedFrameError(const char* what) noexcept;
