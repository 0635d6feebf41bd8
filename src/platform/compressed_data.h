#pragma once

// NTFS compression: data stored in compression units of 2^n clusters (16 on every volume
// Windows compresses). A unit whose clusters are all sparse reads as zeros; one stored in all
// its clusters lies uncompressed; one stored in fewer clusters, the rest sparse, holds LZNT1
// chunks. Each chunk decodes to at most 4 KiB: a 2-byte header (bit 15 set when the chunk is
// compressed, clear when it is stored as it is; the chunk's length less 3 in the low 12 bits),
// then the chunk's bytes. A header of 0 ends the unit, and a unit that decodes short is
// zero-filled to its size.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/result.h"

namespace bf::platform {

// Decodes the LZNT1 chunks of one compression unit, `in` (the unit's stored clusters), into
// `out` (the unit's size). Decoding stops at a 0 header, at the end of `in`, or once the
// chunks that hold the first `needed` bytes are decoded: in the last unit of a file, whose data
// ends inside it, the bytes after those chunks are slack and may hold anything. Answers the
// bytes decoded; the caller zero-fills the rest. Fails with kCorrupt when a chunk does not
// decode (a back-reference before the start of its chunk, a chunk that reaches past the input
// or decodes to more than 4 KiB). Never reads or writes outside the two spans.
Result<std::size_t> decodeLznt1Unit(std::span<const std::byte> in, std::span<std::byte> out,
                                    std::size_t needed = SIZE_MAX);

// Decodes one XPRESS (LZ77 + Huffman) chunk of a system-compressed file, `in`, into `out`, which
// it must fill exactly: each chunk holds a fixed size of data, less only in the file's last.
// Fails with kCorrupt when it does not decode to that size.
Status decodeXpressChunk(std::span<const std::byte> in, std::span<std::byte> out);

}  // namespace bf::platform
