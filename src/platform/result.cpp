#include "platform/result.h"

#include <cstring>

namespace bf {

Error systemError(int errnum, const std::string& what) {
    // strerror_r has two incompatible forms; std::strerror is fine here because the core reports
    // errors from one thread at a time and copies the text at once.
    return Error{errnum, what + ": " + std::strerror(errnum)};
}

}  // namespace bf
