#pragma once

// The per-volume cache file: the whole file table after path resolution, so that the next
// build of the same volume reads it back instead of scanning. The file is exactly one zlib
// stream (RFC 1950; written at level 6, 15-bit window, memory level 8, default strategy) whose
// inflated body is little-endian:
//
//   u32 count, then `count` entries in table order, each:
//   i64 FileRef, i64 BaseRef, i64 ParentRef, u8 Kind, u32 Attributes, i64 Size,
//   i64 AllocatedSize, i64 Reserved, u64 Created, u64 Altered, u64 Read, u8 Tag,
//   u32 n, n UTF-16LE units of Name, u32 m, m UTF-16LE units of FullPath
//
// An entry takes 86 + 2 * (n + m) bytes. Name is stored without its leading "\", FullPath in
// full from the volume root.
//
// A large body is deflated on every core: it is cut into pieces of kCachePieceBytes, each
// deflated on its own as raw deflate data with the last 32 KiB of the body before it as its
// dictionary, and ended with a sync flush (the last piece with the end of the stream). The
// pieces follow each other behind one zlib header, and the Adler-32 of the whole body is
// combined from theirs, so the file is still one ordinary zlib stream. A body of one piece
// gives exactly the bytes of a one-call compression of it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_table.h"
#include "index/user_folders.h"
#include "platform/large_allocator.h"
#include "platform/result.h"
#include "platform/volume_services.h"

namespace bf {

// Body bytes per independently deflated piece of a saved stream.
inline constexpr std::size_t kCachePieceBytes = std::size_t{1} << 20;

// Below the local application-data folder.
inline constexpr char kCacheSubFolder[] = "Tollerwick/Burrowfind";
// The caption of the message that reports a failed save or load.
inline constexpr char kCacheErrorCaption[] = "Error";

// CacheFileName := <local app data>/Tollerwick/Burrowfind/cache_{GUID}.zbin, the GUID being
// DevicePath ("\\.\Volume{GUID}") from its first "{" to its end. Empty when DevicePath holds no
// "{", and also when the folder cannot be found or created: a name in the root of the file
// system would only make the save fail later for want of rights.
void UpdateCacheFileName(std::string& CacheFileName, std::string_view DevicePath,
                         TSpecialFolder& Folders);

// Inflates Source, which must be exactly one complete zlib stream, and appends the output to
// Dest. An empty Source appends nothing and succeeds. A damaged or cut-short stream, or bytes
// after its end, fail with kCorrupt; Dest may then hold part of the output.
// Dest grows in large blocks mapped for huge pages: the body of a large volume's cache is
// hundreds of megabytes, touched once.
using InflatedBytes = std::vector<std::byte, platform::LargeAllocator<std::byte>>;
Status DecompressStream(std::span<const std::byte> Source, InflatedBytes& Dest);

// Writes the table to FileName, replacing the file only once the new one is complete and on
// disk: the stream goes to a temporary file beside it, which is synced and renamed into place.
// The body is never built whole: each piece is serialised straight from the table by the
// thread that deflates it, and pieces are written in order as they complete.
// A failure leaves any earlier file untouched and is reported to `messages` (when given) under
// the caption "Error", as well as returned.
Status SaveFileIDs(const TFileIDs& FileIDs, const std::string& FileName,
                   platform::MessageSink* messages);

// Fills FileIDs (whose earlier contents are dropped) from FileName. Items gets exactly Count
// slots. The file is inflated a block at a time (on a thread of its own when it is large) and
// parsed as the blocks arrive, so the whole body is never held at once. Every count and length
// is checked against the bytes that can remain (the rest of the block, and at most 1032 bytes
// per compressed byte not yet inflated) before anything is allocated for it or read, and every
// FullPath must end with its Name; a file that fails (unreadable, not a zlib stream, cut short,
// inconsistent, empty) is reported like a failed save and leaves the table empty.
// FileRef, BaseRef and ParentRef are taken as they stand: a loaded table already holds its
// paths, and the orders built from it compare the references without following them, so no
// value of theirs can lead anything astray (a real volume's table has references to records
// that are not in it).
Status LoadFileIDs(TFileIDs& FileIDs, const std::string& FileName, platform::MessageSink* messages);

}  // namespace bf
