#pragma once

// A message sink for the targets: every message is made as for the user, then dropped.

#include "platform/volume_services.h"

namespace bf::fuzz {

struct DroppedMessages final : platform::MessageSink {
    void showMessage(std::string_view, std::string_view) override {}
};

}  // namespace bf::fuzz
