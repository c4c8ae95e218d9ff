/*
 * Holds posted messages and input in one first-in, first-out queue, and keeps a quit request
 * beside it as a flag and exit code rather than as a message. Messages are stamped when enqueued
 * and read back through a filter, either taken or only peeked at. All functions share one static
 * state without a lock, so they rely on being called from one thread.
 */
#include "platform/messages/message_queue.h"

#include <deque>

#include "platform/messages/clock.h"
#include "platform/window/window_registry.h"

namespace platform::window {
namespace {

struct QueueState {
    std::deque<MSG> messages;
    bool quit = false;
    int exitCode = 0;
};

QueueState& state() {
    static QueueState queue;
    return queue;
}

}  // namespace

MSG makeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG result{};
    result.hwnd = window;
    result.message = message;
    result.wParam = wParam;
    result.lParam = lParam;
    result.time = static_cast<DWORD>(now());
    return result;
}

void enqueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    state().messages.push_back(makeMessage(window, message, wParam, lParam));
}

bool takeQueued(const MessageFilter& filter, bool remove, MSG* message) {
    auto& messages = state().messages;
    for (auto it = messages.begin(); it != messages.end();) {
        // This runs before the filter and even when only peeking. A null window marks a thread
        // message, which is kept.
        if (it->hwnd != nullptr && findWindow(it->hwnd) == nullptr) {
            it = messages.erase(it);
            continue;
        }
        if (filter.acceptsWindow(it->hwnd) && filter.acceptsMessage(it->message)) {
            *message = *it;
            if (remove) messages.erase(it);
            return true;
        }
        ++it;
    }
    return false;
}

void dropMessagesFor(HWND window) {
    auto& messages = state().messages;
    for (auto it = messages.begin(); it != messages.end();) {
        it = it->hwnd == window ? messages.erase(it) : it + 1;
    }
}

void clearQueue() {
    state().messages.clear();
}

void requestQuit(int exitCode) {
    state().quit = true;
    state().exitCode = exitCode;
}

bool quitRequested(int* exitCode) {
    if (state().quit && exitCode != nullptr) *exitCode = state().exitCode;
    return state().quit;
}

void clearQuit() {
    // The old exit code stays behind, but quitRequested reports it only while the flag is set.
    state().quit = false;
}

}  // namespace platform::window
