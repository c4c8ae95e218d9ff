// The thread's queue of posted messages and input, and its quit flag.
#pragma once

#include "platform/win32.h"

namespace platform::window {

// The window and message range that GetMessageW / PeekMessageW ask for.
struct MessageFilter {
    HWND window;  // null: every window and the thread's own messages
    UINT first;
    UINT last;  // first == last == 0: every message

    bool acceptsWindow(HWND target) const { return window == nullptr || window == target; }
    bool acceptsMessage(UINT message) const {
        return (first == 0 && last == 0) || (message >= first && message <= last);
    }
};

// Appends a message; posted messages and input share the queue, in order.
void enqueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The oldest queued message the filter accepts. Messages for windows that
// no longer exist are dropped on the way.
bool takeQueued(const MessageFilter& filter, bool remove, MSG* message);

void dropMessagesFor(HWND window);
void clearQueue();

void requestQuit(int exitCode);
bool quitRequested(int* exitCode);
void clearQuit();

// A message stamped with the current time.
MSG makeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform::window
