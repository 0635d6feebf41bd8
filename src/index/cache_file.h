#pragma once

// The per-volume cache file: the whole file table after path resolution, so that the next
// build of the same volume reads it back instead of scanning. Its bytes are described in
// cache_layout.h; cache_writer.cpp makes them and cache_reader.cpp reads them back.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "index/cache_layout.h"
#include "index/file_table.h"
#include "index/user_folders.h"
#include "platform/file_io.h"
#include "platform/result.h"
#include "platform/volume_services.h"

namespace bf {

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

// Writes the table to FileName, replacing the file only once the new one is complete and on
// disk: the stream goes to a temporary file beside it, which is synced and renamed into place.
// The body is never built whole: each piece is serialised straight from the table by the
// thread that deflates it, and pieces are written in order as they complete.
// A failure leaves any earlier file untouched and is reported to `messages` (when given) under
// the caption "Error", as well as returned. PendingSave::start and wait() in one call.
Status SaveFileIDs(const TFileIDs& FileIDs, const std::string& FileName,
                   platform::MessageSink* messages);

// A save of the cache file on a thread of its own, so that the index can be sorted and searched
// while it is written. The table is read, never changed, until the save ends: `FileIDs` keeps
// it alive that long, and nobody may change it meanwhile.
//
// The temporary file beside FileName is made before start() returns, so that a folder that
// refuses it is reported at once, where a save in place would have reported it. Temporary files
// of this cache file that a killed run left behind are removed first: a live save holds a lock
// on its own, so only the abandoned ones go. A save is never given up half-way: whoever holds
// it waits for it (the destructor does), so that the next run reads the file back.
class PendingSave {
public:
    // Fails, and tells `messages` so, when the temporary file cannot be made. `messages` must
    // outlive the save: whoever owns the sink waits for the save before it goes.
    static Result<std::shared_ptr<PendingSave>> start(std::shared_ptr<const TFileIDs> FileIDs,
                                                      const std::string& FileName,
                                                      platform::MessageSink* messages);
    ~PendingSave();  // waits
    PendingSave(const PendingSave&) = delete;
    PendingSave& operator=(const PendingSave&) = delete;

    // Waits for the save to end and answers how it went, the same on every call. A failure is
    // told to the message sink by the first call.
    Status wait();
    const std::string& fileName() const { return m_fileName; }

private:
    PendingSave(std::shared_ptr<const TFileIDs> FileIDs, std::string FileName,
                platform::ReplacementFile file, platform::MessageSink* messages);
    Status write();

    std::shared_ptr<const TFileIDs> m_table;
    std::string m_fileName;
    std::optional<platform::ReplacementFile> m_file;  // until the save ends
    platform::UniqueFd m_lock;  // the temporary file's lock, held until the rename is done
    platform::MessageSink* m_messages;
    std::mutex m_waiting;  // guards the fields below and the join
    std::thread m_thread;
    Status m_status;
    bool m_ended = false;
};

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
