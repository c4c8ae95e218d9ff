// Message boxes recorded instead of shown, for tests.
#pragma once

#include <vector>

#include "platform/testing/testing.h"

namespace platform::window {

bool& recordingMessageBoxes();
std::vector<platform::testing::RecordedMessageBox>& recordedMessageBoxes();

}  // namespace platform::window
