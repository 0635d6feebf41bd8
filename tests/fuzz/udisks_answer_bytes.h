#pragma once

// How fuzz_udisks_objects reads its input: as the choices that write an answer of udisks2
// (udisks_answer.h), one byte after the other, so that libFuzzer's changes to the bytes make
// other answers of the same kind. Names (object paths, interfaces, properties, devices) are
// mostly drawn from udisks2's own, so that the reader sees the ones it looks for; texts are
// drawn from an alphabet that keeps them valid UTF-8, as sd-bus requires. Past the end of
// the input every byte reads as zero, which ends every list.
//
//   answer     := shape:1 (objects | value)       shape 0xE0 and above: another shape
//   objects    := count:1 object*                 object := path interfaces
//   interfaces := count:1 (name properties)*      properties := count:1 (name value)*
//   value      := type:1 payload                  (BusValue::Type, nesting at most 4 deep)
//   name, text := choice:1 [length:1 character*]  (a choice past the names: a text of its own)
//   bytes      := choice:1 (nuls:1 | length:1 byte*)

#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_targets.h"
#include "udisks_answer.h"

namespace bf::fuzz {

platform::testing::UdisksAnswer answerFromBytes(Bytes data);

// The bytes that answerFromBytes reads as `answer`; nothing when the answer holds a text out
// of the alphabet, or lists or texts longer than the input can say.
std::optional<std::vector<std::uint8_t>> bytesOfAnswer(
    const platform::testing::UdisksAnswer& answer);

}  // namespace bf::fuzz
