#pragma once

// Copies of files and folder trees out of a volume that is not mounted (an image, a bare
// partition), read through the content reader: what Copy To, "Copy selected items to ..." and
// Open do there. A copy is planned from the index (a folder's entries are those whose parent is
// its record) and then carried out on a thread of its own, so that the window stays responsive;
// the window reads its progress from CopyProgress and can cancel it between two pieces.
//
// Every file goes through platform::extractToFile: a temporary file beside the target takes the
// target's name only once it is complete, so neither a failure nor a cancelled copy leaves a
// half file under a real name.
//
// No Qt here.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "index/file_index.h"
#include "platform/drive_table.h"
#include "platform/file_extract.h"

namespace bf::ui {

// Something that could not be copied, or was left out, and why.
struct CopyFailure {
    std::string name;     // as the volume names it: "C:\a\b.txt"
    std::string message;  // for the user: names the file and says why
};

// One thing to make: a folder, or a file copied from the base record `record`.
struct CopyItem {
    std::int64_t record = 0;
    std::string displayName;  // "C:\a\b.txt"
    std::filesystem::path target;
    bool folder = false;
    std::uint64_t size = 0;  // the table's size: what the progress expects
    // An entry of a forensic view: the named stream it stands for (empty: the unnamed data),
    // and for a deleted file the sequence number its record had when it was listed, with which
    // the content reader reads a record no longer in use (none: a record in use).
    std::string stream;
    std::optional<std::uint16_t> deletedSequence;
    // The entry is a name of the file (its other names are made as links to its copy); not for
    // a stream nor a deleted file.
    bool linksNames = true;
};

struct CopyPlan {
    std::vector<CopyItem> items;  // a folder comes before what it holds
    std::vector<CopyFailure> skipped;
    std::uint64_t totalBytes = 0;
    std::size_t files = 0;
};

// Table entry `entry` copied into `folder` as `name` (UTF-8); a folder's tree is copied below
// it.
struct CopyRequest {
    std::uint32_t entry = 0;
    std::filesystem::path folder;
    std::string name;
};

// The stream part of a forensic entry's name "name:stream" (a stream name holds no ":").
std::string streamOfName(std::u16string_view name);

// The record the content reader reads for a table entry: its base record (an entry of an
// extension record stands for its base record's file). An entry of a forensic view carries its
// record in its ForensicEntry (FileIndex::forensicEntry), not here.
std::int64_t baseRecordOf(const TFileID& entry);
bool isFolderEntry(const TFileID& entry);

// What the requests make, folders expanded to everything below them (the entries of the table a
// scan gave: a folder's deleted files and streams shown beside it are not copied with it).
// A stream of a forensic view is copied as a file of its own; a deleted folder is left out
// with the reason. A name that Linux cannot
// hold is left out with the reason (a folder with all it holds); a folder reached twice (a
// damaged volume whose parents loop, the root that is its own parent) is expanded once.
CopyPlan planCopy(const FileIndex& index, const std::vector<CopyRequest>& requests);

// Shared by the copy's thread and the window. The totals are set before the first byte.
struct CopyProgress {
    std::atomic<std::uint64_t> bytesDone{0};
    std::atomic<std::uint64_t> bytesTotal{0};
    std::atomic<std::size_t> filesDone{0};
    std::atomic<std::size_t> filesTotal{0};
    std::atomic<bool> cancelled{false};
};

struct CopyOutcome {
    std::size_t filesCopied = 0;
    std::size_t foldersMade = 0;
    std::uint64_t bytesCopied = 0;
    std::vector<std::filesystem::path> copied;  // the files written, in plan order
    std::vector<CopyFailure> failures;          // what was left out, then what failed
    bool cancelled = false;
};

// Carries out `plan` on `device`. `afterPiece` runs on this thread after every piece of data
// (and after every file), once `progress` shows it.
CopyOutcome runCopy(const platform::NtfsDevice& device, const CopyPlan& plan,
                    platform::ExistingTarget existing, CopyProgress& progress,
                    const std::function<void()>& afterPiece = {});

struct CopyJob {
    platform::DriveTable drives;
    char letter = 0;  // the drive whose volume the entries lie on
    std::shared_ptr<const FileIndex> index;
    std::vector<CopyRequest> requests;
    platform::ExistingTarget existing = platform::ExistingTarget::Fail;
};

// Runs one copy at a time on a thread of its own: it plans, opens the drive's volume and copies.
class CopyWorker {
public:
    struct Callbacks {
        // After every piece of data, on the copy's thread.
        std::function<void(const CopyProgress& progress)> piece;
        // Once the copy has ended, on the copy's thread.
        std::function<void(CopyOutcome outcome)> finished;
    };

    explicit CopyWorker(Callbacks callbacks);
    ~CopyWorker();  // cancels the running copy and waits for it
    CopyWorker(const CopyWorker&) = delete;
    CopyWorker& operator=(const CopyWorker&) = delete;

    // Starts `job` and answers its progress; answers null, and starts nothing, while another
    // copy runs.
    std::shared_ptr<CopyProgress> start(CopyJob job);
    // Asks the running copy to stop; it removes what it had begun of its file and ends.
    void cancel();

private:
    void run(const CopyJob& job, CopyProgress& progress);

    Callbacks m_callbacks;
    std::mutex m_lock;
    std::shared_ptr<CopyProgress> m_running;  // null when no copy runs
    std::thread m_thread;
};

}  // namespace bf::ui
