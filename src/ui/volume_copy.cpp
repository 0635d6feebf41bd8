#include "ui/volume_copy.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "platform/file_attributes.h"
#include "index/forensic_index.h"
#include "platform/linux_volume_services.h"
#include "platform/text.h"
#include "search/result_rows.h"
#include "volume/file_record_info.h"

namespace bf::ui {

namespace fs = std::filesystem;

namespace {

// A record number without the sequence number that a file reference carries in its top bits.
constexpr std::int64_t kRecordMask = 0x0000FFFFFFFFFFFF;
// The cells of a result row that name an entry.
constexpr int kNameCell = 0;
constexpr int kParentCell = 1;

std::string windowsPathOf(const FileIndex& index, std::uint32_t entry) {
    return resultCell(index, entry, kParentCell) + resultCell(index, entry, kNameCell);
}

// The entries of every folder, found by their parent's record in one pass over the table: a
// table of a large volume holds millions of entries, and a selection may hold many folders.
class FolderContents {
public:
    explicit FolderContents(const FileIndex& index) {
        const TFileIDs& table = index.FileIDs;
        // A forensic view's entries (streams, deleted files) stand behind the scanned ones.
        const std::uint32_t scanned = index.Forensic ? index.Forensic->First : table.Count;
        m_byParent.reserve(scanned);
        for (std::uint32_t i = 0; i < scanned; ++i) {
            const TFileID& e = table.Items[i];
            m_byParent.emplace_back(e.ParentRef & kRecordMask, i);
        }
        std::sort(m_byParent.begin(), m_byParent.end());
    }

    template <typename Visit>
    void forEachChild(std::int64_t folder, Visit visit) const {
        auto it = std::lower_bound(m_byParent.begin(), m_byParent.end(),
                                   std::pair<std::int64_t, std::uint32_t>{folder, 0});
        for (; it != m_byParent.end() && it->first == folder; ++it) visit(it->second);
    }

private:
    std::vector<std::pair<std::int64_t, std::uint32_t>> m_byParent;
};

class Planner {
public:
    Planner(const FileIndex& index, CopyPlan& plan) : m_index(index), m_plan(plan) {}

    // `entry` as `name` in `folder`, with all below it when it is a folder. Depth first, by an
    // explicit stack: a crafted volume may nest folders deeper than a call stack could follow.
    void addNamed(std::uint32_t entry, const fs::path& folder, const std::string& name) {
        std::vector<Pending> stack{{entry, folder, name}};
        while (!stack.empty()) {
            Pending next = std::move(stack.back());
            stack.pop_back();
            add(next, stack);
        }
    }

private:
    struct Pending {
        std::uint32_t entry;
        fs::path folder;
        std::string name;
    };

    void add(const Pending& pending, std::vector<Pending>& stack) {
        const std::uint32_t entry = pending.entry;
        if (const std::optional<std::string> problem = platform::linuxNameProblem(pending.name)) {
            const std::string path = windowsPathOf(m_index, entry);
            m_plan.skipped.push_back(
                {path, path + " is left out: its name cannot be a file name on Linux (" + *problem +
                           ")"});
            return;
        }
        const TFileID& e = m_index.FileIDs.Items[entry];
        if (const ForensicEntry* forensic = m_index.forensicEntry(entry)) {
            addForensic(entry, *forensic, pending);
            return;
        }
        const std::int64_t record = baseRecordOf(e);
        CopyItem item;
        item.record = record;
        item.displayName = windowsPathOf(m_index, entry);
        item.target = pending.folder / pending.name;
        item.folder = isFolderEntry(e);
        if (!item.folder) {
            item.size = static_cast<std::uint64_t>(std::max<std::int64_t>(e.Size, 0));
            m_plan.totalBytes += item.size;
            ++m_plan.files;
            m_plan.items.push_back(std::move(item));
            return;
        }
        // A folder that lies below itself (its parents loop on a damaged volume; the root is
        // its own parent) would be copied without end.
        if (!m_expanded.insert(record).second) return;
        const fs::path target = item.target;
        m_plan.items.push_back(std::move(item));
        if (!m_contents) m_contents.emplace(m_index);
        // One file can stand in the folder under one name more than once: an extension record
        // that holds a name of its base record's file is an entry of its own.
        std::set<std::pair<std::int64_t, std::u16string_view>> seen;
        std::vector<std::uint32_t> children;
        m_contents->forEachChild(record, [&](std::uint32_t child) {
            const TFileID& c = m_index.FileIDs.Items[child];
            if (baseRecordOf(c) == record) return;
            if (seen.emplace(baseRecordOf(c), m_index.FileIDs.name(child)).second) {
                children.push_back(child);
            }
        });
        // Pushed last to first, so that they are copied in table order.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            stack.push_back({*it, target, resultCell(m_index, *it, kNameCell)});
        }
    }

    // A stream or a deleted entry: copied as one file, never expanded.
    void addForensic(std::uint32_t entry, const ForensicEntry& forensic, const Pending& pending) {
        const std::string path = windowsPathOf(m_index, entry);
        if (forensic.Kind == ForensicKind::DeletedFolder) {
            m_plan.skipped.push_back(
                {path, path + " is left out: it is a deleted folder; copy the deleted files it "
                              "held one by one"});
            return;
        }
        CopyItem item;
        item.record = forensic.Record;
        item.displayName = path;
        item.target = pending.folder / pending.name;
        item.linksNames = false;
        if (forensic.Kind == ForensicKind::Stream || forensic.Kind == ForensicKind::DeletedStream) {
            item.stream = streamOfName(forensic.Name);
        }
        if (!forensic.InUse) item.deletedSequence = forensic.Sequence;
        item.size = static_cast<std::uint64_t>(std::max<std::int64_t>(forensic.Size, 0));
        m_plan.totalBytes += item.size;
        ++m_plan.files;
        m_plan.items.push_back(std::move(item));
    }

    const FileIndex& m_index;
    CopyPlan& m_plan;
    std::optional<FolderContents> m_contents;
    std::set<std::int64_t> m_expanded;
};

// Makes `folder` (an existing folder is taken as it is); answers why not, or nothing.
std::optional<std::string> makeFolder(const CopyItem& folder) {
    if (::mkdir(folder.target.c_str(), 0777) == 0) return std::nullopt;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(folder.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return "cannot make the folder " + folder.target.string() + " for " + folder.displayName +
           ": " + std::generic_category().message(error);
}

}  // namespace

std::string streamOfName(std::u16string_view name) {
    const std::size_t colon = name.rfind(u':');
    if (colon == std::u16string_view::npos) return {};
    return platform::toUtf8(name.substr(colon + 1));
}

std::int64_t baseRecordOf(const TFileID& entry) {
    return (entry.BaseRef != 0 ? entry.BaseRef : entry.FileRef) & kRecordMask;
}

bool isFolderEntry(const TFileID& entry) {
    return entry.Kind == kKindDirectory ||
           (entry.Attributes & platform::file_attribute::kDirectoryIndex) != 0;
}

CopyPlan planCopy(const FileIndex& index, const std::vector<CopyRequest>& requests) {
    CopyPlan plan;
    Planner planner(index, plan);
    for (const CopyRequest& request : requests) {
        if (request.entry < index.FileIDs.Count) {
            planner.addNamed(request.entry, request.folder, request.name);
        }
    }
    return plan;
}

namespace {

// Carries out one plan. A file's other names (hard links) are not all in the table, whose
// entries name each record once; the record itself holds them all, so once a file is copied,
// its names in the folders of the plan are made too, as links to the copy.
class Copier {
public:
    Copier(const platform::NtfsDevice& device, const CopyPlan& plan,
           platform::ExistingTarget existing, CopyProgress& progress,
           const std::function<void()>& afterPiece)
        : m_device(device), m_existing(existing), m_progress(progress), m_afterPiece(afterPiece) {
        for (const CopyItem& item : plan.items) {
            if (item.folder) m_folders.emplace(item.record, item.target);
        }
    }

    std::uint64_t bytesBefore() const { return m_before; }

    // False once the copy is cancelled.
    bool copy(const CopyItem& item, CopyOutcome& outcome) {
        if (item.folder) {
            if (std::optional<std::string> failed = makeFolder(item)) {
                outcome.failures.push_back({item.displayName, std::move(*failed)});
            } else {
                ++outcome.foldersMade;
            }
            return true;
        }
        // Made already as another name of a file copied before.
        if (m_made.contains(item.target)) return true;
        Result<std::unique_ptr<platform::FileContent>> content =
            item.deletedSequence
                ? platform::FileContent::openDeleted(m_device, item.record, *item.deletedSequence,
                                                     item.stream, item.displayName)
                : platform::FileContent::open(m_device, item.record, item.stream, item.displayName);
        if (!content) {
            outcome.failures.push_back({item.displayName, content.error().message});
            return true;
        }
        const platform::ExtractProgress onPiece = [this](std::uint64_t done, std::uint64_t) {
            m_progress.bytesDone = m_before + done;
            if (m_afterPiece) m_afterPiece();
            return !m_progress.cancelled.load();
        };
        const Result<std::uint64_t> written =
            platform::extractToFile(**content, item.target.string(), m_existing, onPiece);
        if (!written) {
            if (written.error().code == ECANCELED) return false;
            outcome.failures.push_back({item.displayName, written.error().message});
            return true;
        }
        m_made.insert(item.target);
        ++outcome.filesCopied;
        outcome.bytesCopied += *written;
        outcome.copied.push_back(item.target);
        m_before += *written;
        if (item.linksNames) linkOtherNames(item, (*content)->file(), *written, outcome);
        return true;
    }

private:
    void linkOtherNames(const CopyItem& item, const platform::FileFacts& file, std::uint64_t bytes,
                        CopyOutcome& outcome) {
        for (const platform::FileNameFacts& name : file.names) {
            // A DOS name is a second spelling of a long name in the same folder, not a link.
            if (name.nameSpace == kDosNameSpace) continue;
            const auto folder =
                m_folders.find(static_cast<std::int64_t>(name.parent) & kRecordMask);
            if (folder == m_folders.end()) continue;
            if (platform::linuxNameProblem(name.name)) continue;
            const fs::path target = folder->second / name.name;
            if (m_made.contains(target)) continue;
            m_made.insert(target);
            if (std::optional<std::string> failed = linkOrCopy(item.target, target)) {
                outcome.failures.push_back({item.displayName, std::move(*failed)});
                continue;
            }
            ++outcome.filesCopied;
            outcome.bytesCopied += bytes;
            outcome.copied.push_back(target);
        }
    }

    // A hard link where the target's file system has them, else a copy of the copy.
    static std::optional<std::string> linkOrCopy(const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::create_hard_link(from, to, error);
        if (!error) return std::nullopt;
        if (error == std::errc::file_exists) {
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
        } else {
            fs::copy_file(from, to, error);
        }
        if (!error) return std::nullopt;
        return "cannot make " + to.string() + " as another name of " + from.string() + ": " +
               error.message();
    }

    static constexpr std::uint8_t kDosNameSpace = 2;

    const platform::NtfsDevice& m_device;
    platform::ExistingTarget m_existing;
    CopyProgress& m_progress;
    const std::function<void()>& m_afterPiece;
    std::map<std::int64_t, fs::path> m_folders;  // folder record -> where it is made
    std::set<fs::path> m_made;
    // The bytes of the files before this one; the table's sizes are only what the progress
    // expects, the reader's are what is counted.
    std::uint64_t m_before = 0;
};

}  // namespace

CopyOutcome runCopy(const platform::NtfsDevice& device, const CopyPlan& plan,
                    platform::ExistingTarget existing, CopyProgress& progress,
                    const std::function<void()>& afterPiece) {
    CopyOutcome outcome;
    outcome.failures = plan.skipped;
    progress.bytesTotal = plan.totalBytes;
    progress.filesTotal = plan.files;
    Copier copier(device, plan, existing, progress, afterPiece);
    for (const CopyItem& item : plan.items) {
        if (progress.cancelled || !copier.copy(item, outcome)) {
            outcome.cancelled = true;
            break;
        }
        if (item.folder) continue;
        // A file that failed counts as done too: the count tells how far the copy has come.
        progress.filesDone = progress.filesDone + 1;
        progress.bytesDone = copier.bytesBefore();
        if (afterPiece) afterPiece();
    }
    return outcome;
}

// --- the copy's thread ----------------------------------------------------------------------

CopyWorker::CopyWorker(Callbacks callbacks) : m_callbacks(std::move(callbacks)) {}

CopyWorker::~CopyWorker() {
    cancel();
    if (m_thread.joinable()) m_thread.join();
}

std::shared_ptr<CopyProgress> CopyWorker::start(CopyJob job) {
    std::lock_guard lock(m_lock);
    if (m_running) return nullptr;
    // The thread of the copy before has ended, or is about to: it lets go of m_running last.
    if (m_thread.joinable()) m_thread.join();
    m_running = std::make_shared<CopyProgress>();
    m_thread =
        std::thread([this, job = std::move(job), progress = m_running] { run(job, *progress); });
    return m_running;
}

void CopyWorker::cancel() {
    std::lock_guard lock(m_lock);
    if (m_running) m_running->cancelled = true;
}

void CopyWorker::run(const CopyJob& job, CopyProgress& progress) {
    CopyOutcome outcome;
    try {
        const CopyPlan plan = planCopy(*job.index, job.requests);
        platform::LinuxVolumeServices services(job.drives);
        Result<std::unique_ptr<platform::NtfsDevice>> device = services.openDrive(job.letter);
        if (!device) {
            outcome.failures = plan.skipped;
            for (const CopyItem& item : plan.items) {
                if (item.folder) continue;
                outcome.failures.push_back(
                    {item.displayName,
                     item.displayName + " cannot be read: " + device.error().message});
            }
        } else {
            outcome = runCopy(**device, plan, job.existing, progress, [&] {
                if (m_callbacks.piece) m_callbacks.piece(progress);
            });
        }
    } catch (const std::exception& e) {
        // Only the allocation of a plan for a huge tree can throw here.
        outcome.failures.push_back({std::string(1, job.letter) + ":", e.what()});
    }
    {
        std::lock_guard lock(m_lock);
        m_running.reset();
    }
    if (m_callbacks.finished) m_callbacks.finished(std::move(outcome));
}

}  // namespace bf::ui
