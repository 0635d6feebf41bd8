#pragma once

// Long work (the volume scan) yields to its owner after every step: the window lets its
// pending events run there, the CLI draws progress. The answer tells the work whether to go
// on; cancelling is a state the work checks, never a kill.

namespace bf::platform {

enum class LoopControl { Continue, Quit };

class MessageLoop {
public:
    virtual ~MessageLoop() = default;
    virtual LoopControl processMessages() = 0;
};

}  // namespace bf::platform
