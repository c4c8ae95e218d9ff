// The loader's process entry and its start-up helpers.
#pragma once

#include "app/PixelSize.h"
#include "platform/win32.h"

class LoaderWindow;

// Runs the loader; returns the process exit code: 0 normal end, 2 nothing to
// start, 3 an error reached the top level.
int WinMain(HINSTANCE module, HINSTANCE previous, LPWSTR commandLine, int showCommand);

// Size of the primary monitor's full rectangle. Raises "Failed to get monitor info".
PixelSize primaryMonitorSize();

// Splits a command line into arguments, all held in one block that the caller
// releases with one LocalFree: `count` pointers followed by the texts. Returns
// null on failure with the last error 87 (bad parameter or too large) or 8 (no
// memory). An empty command line splits the program's own path instead.
LPWSTR* splitCommandLine(LPCWSTR commandLine, int* count);

// Switches the window to its first scene: the chooser for the single argument
// "-menu", the splash screen otherwise. Raises "Can't free memory".
void startFirstScene(LoaderWindow& window, LPCWSTR commandLine);

// Retrieves and dispatches the window's messages until the quit message;
// returns the quit message's value. Raises "Can't get message" when the
// retrieval fails.
int runMessageLoop(LoaderWindow& window);
