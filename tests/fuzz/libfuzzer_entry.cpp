// libFuzzer's entry point for one target; the build names the target's function in
// BURROWFIND_FUZZ_TARGET (fuzz_volume is built with -DBURROWFIND_FUZZ_TARGET=fuzzVolume).

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bf::fuzz::BURROWFIND_FUZZ_TARGET(bf::fuzz::Bytes(data, size));
    return 0;
}
