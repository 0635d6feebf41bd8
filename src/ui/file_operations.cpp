#include "ui/file_operations.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "index/forensic_index.h"
#include "platform/file_content.h"
#include "platform/file_io.h"
#include "platform/linux_volume_services.h"
#include "platform/locale_format.h"
#include "search/result_rows.h"
#include "ui/file_properties_dialog.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;

const QString kSaveAsTitle = QStringLiteral("Save As ...");
const QString kFolderTitle = QStringLiteral("Select a Directory");
// What the dialogs of a copy of a deleted file add to their title.
const QString kDeletedNote =
    QStringLiteral(" - deleted file: its clusters may since hold other data");

const ForensicEntry* forensicOf(const FileHit& hit) {
    return hit.index ? hit.index->forensicEntry(hit.entry) : nullptr;
}

bool isDeletedHit(const FileHit& hit) {
    const ForensicEntry* entry = forensicOf(hit);
    return entry != nullptr && !entry->InUse;
}

// The record that holds a hit's data: a forensic entry's own, else the table entry's base.
std::int64_t recordOfHit(const FileHit& hit) {
    if (const ForensicEntry* entry = forensicOf(hit)) return entry->Record;
    return baseRecordOf(hit.index->FileIDs.Items[hit.entry]);
}

QString toQString(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// A file, not a folder, is there under `path` (a link to a file counts, a dangling link too:
// its name is taken).
bool fileExists(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return !S_ISDIR(st.st_mode);
    return ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

bool isRegularFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The same file under both names: the same path once links are resolved, or the same device
// and inode (another hard link, a bind mount). Deleting one of them to make room for the
// other would destroy the very file we act on.
bool sameFile(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    const fs::path ca = fs::weakly_canonical(a, ec);
    const fs::path cb = ec ? fs::path() : fs::weakly_canonical(b, ec);
    if (!ec && ca == cb) return true;
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Copies every byte of `in` to `out`, then the permission bits and the times of `st` (the
// source's). Permissions and times are kept where the target file system can hold them; a
// file system that cannot (FAT) still gets the bytes. The commands report no reason for a
// failure, so the files go unnamed.
bool copyOpenFile(int in, int out, const struct stat& st) {
    std::array<std::byte, 1 << 16> buffer{};
    for (;;) {
        const Result<std::size_t> got = platform::readSome(in, buffer, std::string());
        if (!got) return false;
        if (*got == 0) break;
        if (!platform::writeAll(out, std::span(buffer).first(*got), std::string())) return false;
    }
    (void)::fchmod(out, st.st_mode & 07777);
    const std::array<timespec, 2> times{st.st_atim, st.st_mtim};
    (void)::futimens(out, times.data());
    return true;
}

// The source of a copy, open for reading, with its facts; nothing unless it is a regular file.
std::optional<std::pair<platform::UniqueFd, struct stat>> openSource(const fs::path& from) {
    platform::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::pair{std::move(in), st};
}

// Copies regular file `from` to `to`, which must not exist yet, and with `flush` waits until
// the data is on the disk. A failure removes what was written, so no half file is left under
// the target's name.
bool copyToNewFile(const fs::path& from, const fs::path& to, bool flush) {
    const auto in = openSource(from);
    if (!in) return false;
    platform::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) return false;
    if (copyOpenFile(in->first.get(), out.get(), in->second) &&
        (!flush || ::fsync(out.get()) == 0) && out.close()) {
        return true;
    }
    ::unlink(to.c_str());
    return false;
}

// Copies regular file `from` to a new, finished file beside `to`, ready to take its place; or
// nothing (and no file) when the copy fails. With `flush` the data is on the disk.
std::optional<platform::ReplacementFile> copyBeside(const fs::path& from, const fs::path& to,
                                                    bool flush) {
    const auto in = openSource(from);
    if (!in) return std::nullopt;
    Result<platform::ReplacementFile> out = platform::ReplacementFile::create(
        to.string(), platform::ReplacementFile::hiddenTempPattern(to.string()));
    if (!out) return std::nullopt;
    if (!copyOpenFile(in->first.get(), out->fd(), in->second) || !out->finish(flush)) {
        return std::nullopt;
    }
    return std::move(out).value();
}

// Copies regular file `from` over the existing file `to`: the copy is written under a
// temporary name beside `to` and renamed onto it, so a copy that fails half-way leaves the
// old file as it was.
bool copyOverFile(const fs::path& from, const fs::path& to) {
    std::optional<platform::ReplacementFile> copy = copyBeside(from, to, false);
    return copy && copy->commit();
}

// Moves a regular file to another file system: a copy first, flushed to the disk, and only
// then the source is removed. When any step fails, the target goes and the source stays.
bool moveAcrossFileSystems(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!copyToNewFile(from, to, true)) return false;
    if (::unlink(from.c_str()) == 0) return true;
    ::unlink(to.c_str());
    return false;
}

// Renames `from` to `to`, which is not there (the caller made sure); never replaces a file
// that appears meanwhile where the file system lets us say so.
bool moveFile(const fs::path& from, const fs::path& to) {
    int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        result = ::rename(from.c_str(), to.c_str());
    }
    if (result == 0) return true;
    return errno == EXDEV && moveAcrossFileSystems(from, to);
}

// Moves `from` onto the existing file `to`, which the user agreed to replace. The old file
// goes only once the new one can take its place: a move that fails leaves both as they were.
bool moveOverFile(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    // Another file system: a flushed copy beside the target, then the source goes, then the
    // copy takes the target's name.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::optional<platform::ReplacementFile> copy = copyBeside(from, to, true);
    if (!copy) return false;
    if (::unlink(from.c_str()) != 0) return false;
    // Should even the rename fail, the file stays under its temporary name: the source is gone.
    copy->keepTemporary();
    return static_cast<bool>(copy->commit());
}

// Links `from` under the existing name `to`: the new link is made under a temporary name
// beside it and renamed onto it, so a link that cannot be made (another file system, a file
// system without links) leaves the old file in place.
bool linkOverFile(const fs::path& from, const fs::path& to) {
    std::string temp = platform::ReplacementFile::hiddenTempPattern(to.string());
    const platform::UniqueFd placeholder(::mkostemp(temp.data(), O_CLOEXEC));
    if (!placeholder.valid()) return false;
    // The name is ours now; the link takes it over.
    ::unlink(temp.c_str());
    if (::link(from.c_str(), temp.c_str()) != 0) return false;
    if (::rename(temp.c_str(), to.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

// The file-name part of a hit's Windows path: all after its last "\" or ":".
std::string windowsFileName(const std::string& source) {
    const std::size_t cut = source.find_last_of("\\:");
    return cut == std::string::npos ? source : source.substr(cut + 1);
}

}  // namespace

FileOperations::FileOperations(UserPrompts& prompts, ShellServices& shell,
                               const platform::MountedPaths& mounts, QWidget* owner,
                               const platform::DriveTable* drives)
    : m_prompts(prompts), m_shell(shell), m_mounts(mounts), m_owner(owner), m_drives(drives) {
    CopyWorker::Callbacks callbacks;
    callbacks.piece = [this](const CopyProgress& progress) {
        if (m_copyPiece) m_copyPiece(progress);
    };
    // The end is handled on the thread of the window; once this object is gone, m_context
    // with it, the posted call is dropped.
    callbacks.finished = [this](CopyOutcome outcome) {
        QMetaObject::invokeMethod(
            &m_context, [this, outcome = std::move(outcome)]() { copyFinished(outcome); },
            Qt::QueuedConnection);
    };
    m_copies = std::make_unique<CopyWorker>(std::move(callbacks));
}

FileOperations::~FileOperations() {
    // The copy's thread ends first: it reaches into this object.
    m_copies.reset();
    if (m_propertiesDialog && !m_propertiesDialog->parent()) delete m_propertiesDialog.data();
    // The copies that Open made are the program's own; the desktop's programs have had them.
    if (!m_openFolder.empty()) {
        std::error_code ignored;
        fs::remove_all(m_openFolder, ignored);
    }
}

void FileOperations::setCopyPieceHandler(std::function<void(const CopyProgress&)> handler) {
    // The copy's thread reads the handler: it is changed only while none runs.
    if (!copyRunning()) m_copyPiece = std::move(handler);
}

std::optional<fs::path> FileOperations::localSource(const std::string& source) {
    if (source.empty()) return fs::path();
    if (std::optional<fs::path> local = m_mounts.localPath(source)) return local;
    sayNotMounted(source);
    return std::nullopt;
}

void FileOperations::sayNotMounted(const std::string& source) {
    const QString drive = QString::fromStdString(source.substr(0, 2)).toUpper();
    m_prompts.message(m_owner, QStringLiteral("Error"),
                      QStringLiteral("%1 is not mounted on this machine: mount its volume (for "
                                     "example with ntfs-3g) and choose the command again.")
                          .arg(drive),
                      UserPrompts::Icon::Error);
}

void FileOperations::open(const std::string& source) {
    if (const std::optional<fs::path> local = localSource(source)) {
        ExecuteShellVerb(m_shell, m_prompts, toQString(*local), QStringLiteral("open"), m_owner);
    }
}

void FileOperations::explorer(const std::string& source) {
    // Like the file manager's own command line, this reports nothing when it fails.
    if (const std::optional<fs::path> local = localSource(source)) {
        QString error;
        (void)m_shell.showItem(toQString(*local), error);
    }
}

void FileOperations::properties(const std::string& source) {
    if (const std::optional<fs::path> local = localSource(source)) {
        ExecuteShellVerb(m_shell, m_prompts, toQString(*local), QStringLiteral("properties"),
                         m_owner);
    }
}

void FileOperations::copyTo(const std::string& source) {
    runTargetCommand(source, TargetAction::Copy);
}

void FileOperations::moveTo(const std::string& source) {
    runTargetCommand(source, TargetAction::Move);
}

void FileOperations::createHardlink(const std::string& source) {
    runTargetCommand(source, TargetAction::Hardlink);
}

void FileOperations::runTargetCommand(const std::string& source, TargetAction action) {
    const std::optional<fs::path> from = localSource(source);
    if (!from) return;

    // The dialog opens where the last target went, with the source's name.
    std::string proposal = from->string();
    if (!m_lastTarget.empty()) {
        const std::size_t slash = m_lastTarget.find_last_of('/');
        const std::string folder =
            slash == std::string::npos ? std::string() : m_lastTarget.substr(0, slash + 1);
        proposal = folder + windowsFileName(source);
    }
    const std::optional<QString> chosen =
        m_prompts.saveFileName(m_owner, kSaveAsTitle, QString::fromStdString(proposal));
    if (!chosen || chosen->isEmpty()) return;
    const std::string targetText = chosen->toStdString();
    const fs::path to(targetText);

    // The target is the source itself: deleting the target to make room would delete the
    // source, and copying over it would empty it. There is nothing to do.
    if (sameFile(*from, to)) return;

    const bool replace = fileExists(to);
    if (replace && !m_prompts.confirm(m_owner, QStringLiteral("Confirm"),
                                      QStringLiteral("File exists. Overwrite?"))) {
        return;
    }

    bool done = false;
    switch (action) {
        case TargetAction::Copy:
            done = replace ? copyOverFile(*from, to) : copyToNewFile(*from, to, false);
            break;
        case TargetAction::Move:
            done = replace ? moveOverFile(*from, to) : moveFile(*from, to);
            break;
        case TargetAction::Hardlink:
            done = replace ? linkOverFile(*from, to) : ::link(from->c_str(), to.c_str()) == 0;
            break;
    }
    // A failure says nothing: the user sees that the file is not there.
    if (done) m_lastTarget = targetText;
}

void FileOperations::copySelectedItemsTo(
    const std::vector<std::pair<std::string, std::string>>& rows) {
    // Every hit of the list lies on the same drive; when it is not mounted, say so once,
    // before asking for a folder. The mount table is read once for all rows.
    std::vector<std::string> windowsPaths;
    windowsPaths.reserve(rows.size());
    for (const auto& row : rows) windowsPaths.push_back(row.first);
    std::vector<std::optional<fs::path>> locals = m_mounts.localPaths(windowsPaths);
    std::vector<fs::path> sources(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].first.empty()) continue;  // the empty row
        if (!locals[i]) {
            sayNotMounted(rows[i].first);
            return;
        }
        sources[i] = std::move(*locals[i]);
    }

    const std::optional<QString> chosen = m_prompts.folder(m_owner, kFolderTitle);
    if (!chosen || chosen->isEmpty()) return;
    const fs::path folder(chosen->toStdString());

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const fs::path& from = sources[i];
        const std::string& name = rows[i].second;
        // Folders, vanished files and the empty row are skipped.
        if (from.empty() || name.empty() || !isRegularFile(from)) continue;
        const fs::path to = folder / name;
        if (sameFile(from, to)) continue;
        // A file there is replaced without a question; failures are skipped silently.
        (void)(fileExists(to) ? copyOverFile(from, to) : copyToNewFile(from, to, false));
    }
}

// --- hits on a volume that is not mounted -------------------------------------------------------

void FileOperations::open(const FileHit& hit) {
    if (readFromSource(hit)) {
        openFromSource(hit);
    } else {
        open(hit.path);
    }
}

void FileOperations::explorer(const FileHit& hit) {
    if (readFromSource(hit)) {
        sayReadOnly(hit);
    } else {
        explorer(hit.path);
    }
}

void FileOperations::properties(const FileHit& hit) {
    if (readFromSource(hit)) {
        propertiesFromSource(hit);
    } else {
        properties(hit.path);
    }
}

void FileOperations::copyTo(const FileHit& hit) {
    if (readFromSource(hit)) {
        copyToFromSource(hit);
    } else {
        copyTo(hit.path);
    }
}

void FileOperations::moveTo(const FileHit& hit) {
    if (readFromSource(hit)) {
        sayReadOnly(hit);
    } else {
        moveTo(hit.path);
    }
}

void FileOperations::createHardlink(const FileHit& hit) {
    if (readFromSource(hit)) {
        sayReadOnly(hit);
    } else {
        createHardlink(hit.path);
    }
}

void FileOperations::copySelectedHitsTo(const std::vector<FileHit>& hits) {
    // Every hit of the list lies on the same drive: the first that names a file decides.
    for (const FileHit& hit : hits) {
        if (hit.path.empty()) continue;
        if (readFromSource(hit)) {
            copyItemsFromSource(hits);
            return;
        }
        break;
    }
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(hits.size());
    for (const FileHit& hit : hits) rows.emplace_back(hit.path, hit.name);
    copySelectedItemsTo(rows);
}

bool FileOperations::readFromSource(const FileHit& hit) const {
    // A deleted file or a stream has no path on a mounted volume: it is always read from the
    // volume's source.
    return hit.index && m_drives && hit.entry < hit.index->FileIDs.Count && hit.path.size() >= 2 &&
           m_drives->find(hit.path[0]) != nullptr &&
           (forensicOf(hit) != nullptr || !m_mounts.localPath(hit.path));
}

void FileOperations::sayReadOnly(const FileHit& hit) {
    const platform::DriveEntry* drive = m_drives->find(hit.path[0]);
    const QString letter = QString::fromStdString(hit.path.substr(0, 2)).toUpper();
    m_prompts.message(m_owner, QStringLiteral("Error"),
                      QStringLiteral("%1 is not mounted on this machine: its volume is read "
                                     "straight from %2, and this program never changes it. Mount "
                                     "its volume (for example with ntfs-3g) to move, link or show "
                                     "its files in the file manager.")
                          .arg(letter, QString::fromStdString(drive->sourcePath)),
                      UserPrompts::Icon::Error);
}

bool FileOperations::startCopy(const FileHit& hit, std::vector<CopyRequest> requests,
                               platform::ExistingTarget existing, CopyEnd end, std::string target) {
    CopyJob job;
    job.drives = *m_drives;
    job.letter = hit.path[0];
    job.index = hit.index;
    job.requests = std::move(requests);
    job.existing = existing;
    // Only one copy runs at a time; the callers asked copyRunning() before their dialogs.
    std::shared_ptr<CopyProgress> progress = m_copies->start(std::move(job));
    if (!progress) {
        sayCopyRunning();
        return false;
    }
    m_copyProgress = std::move(progress);
    m_copyEnd = end;
    m_copyTarget = std::move(target);
    if (m_copyState) m_copyState(true);
    return true;
}

void FileOperations::sayCopyRunning() {
    m_prompts.message(m_owner, QStringLiteral("Copy"),
                      QStringLiteral("A copy is running: wait until it ends, or cancel it, and "
                                     "choose the command again."),
                      UserPrompts::Icon::Information);
}

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QString countText(std::size_t count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(
        qs(platform::formatGroupedNumber(static_cast<double>(count))),
        QString::fromLatin1(count == 1 ? one : many));
}

// What a copy made and what it could not, for the message at its end.
QString outcomeText(const CopyOutcome& outcome, const std::string& target) {
    QString text = outcome.cancelled ? QStringLiteral("The copy was cancelled. Copied")
                                     : QStringLiteral("Copied");
    text += u' ' + countText(outcome.filesCopied, "file", "files") + QStringLiteral(" (") +
            countText(static_cast<std::size_t>(outcome.bytesCopied), "byte", "bytes") + u')';
    if (outcome.foldersMade > 0) {
        text += QStringLiteral(" and made ") + countText(outcome.foldersMade, "folder", "folders");
    }
    if (!target.empty()) text += QStringLiteral(" in ") + qs(target);
    text += u'.';
    if (!outcome.failures.empty()) {
        // A message box cannot show thousands of lines; the first ones tell what went wrong.
        constexpr std::size_t kListed = 20;
        const std::size_t count = outcome.failures.size();
        text += QStringLiteral("\n\nNot copied (%1):").arg(count);
        for (std::size_t i = 0; i < std::min(count, kListed); ++i) {
            text += u'\n' + qs(outcome.failures[i].message);
        }
        if (count > kListed) text += QStringLiteral("\n... and %1 more").arg(count - kListed);
    }
    return text;
}

}  // namespace

void FileOperations::copyFinished(CopyOutcome outcome) {
    const CopyEnd end = m_copyEnd;
    const std::string target = std::move(m_copyTarget);
    m_copyTarget.clear();
    m_copyProgress.reset();
    if (m_copyState) m_copyState(false);

    const bool complete = !outcome.cancelled && outcome.failures.empty();
    if (end == CopyEnd::Open) {
        if (complete && outcome.copied.size() == 1) {
            // The copy is the program's, not the user's: a program that changes it would lose
            // the changes with the folder, so it is offered read-only.
            const fs::path& copy = outcome.copied.front();
            (void)::chmod(copy.c_str(), 0444);
            ExecuteShellVerb(m_shell, m_prompts, toQString(copy), QStringLiteral("open"), m_owner);
        } else if (!outcome.cancelled) {
            QString reasons;
            for (const CopyFailure& failure : outcome.failures) {
                reasons +=
                    (reasons.isEmpty() ? QString() : QStringLiteral("\n")) + qs(failure.message);
            }
            m_prompts.message(m_owner, QStringLiteral("Error"), reasons, UserPrompts::Icon::Error);
        }
        return;
    }
    if (end == CopyEnd::CopyTo && complete && outcome.filesCopied == 1 &&
        outcome.foldersMade == 0) {
        // One file where the user asked for it: nothing to tell, as on a mounted volume.
        m_lastTarget = target;
        return;
    }
    if (end == CopyEnd::CopyTo && complete) m_lastTarget = target;
    m_prompts.message(
        m_owner,
        end == CopyEnd::CopyTo ? QStringLiteral("Copy To") : QStringLiteral("Copy selected items"),
        outcomeText(outcome, end == CopyEnd::CopyItems ? target : std::string()),
        complete ? UserPrompts::Icon::Information : UserPrompts::Icon::Error);
}

void FileOperations::copyToFromSource(const FileHit& hit) {
    if (copyRunning()) {
        sayCopyRunning();
        return;
    }
    // The dialog opens where the last target went, with the file's name.
    std::string proposal = hit.name;
    if (!m_lastTarget.empty()) {
        const std::size_t slash = m_lastTarget.find_last_of('/');
        if (slash != std::string::npos) proposal = m_lastTarget.substr(0, slash + 1) + hit.name;
    }
    const std::optional<QString> chosen = m_prompts.saveFileName(
        m_owner, isDeletedHit(hit) ? kSaveAsTitle + kDeletedNote : kSaveAsTitle,
        QString::fromStdString(proposal));
    if (!chosen || chosen->isEmpty()) return;
    const std::string targetText = chosen->toStdString();
    const bool replace = fileExists(targetText);
    if (replace && !m_prompts.confirm(m_owner, QStringLiteral("Confirm"),
                                      QStringLiteral("File exists. Overwrite?"))) {
        return;
    }
    const fs::path to(targetText);
    (void)startCopy(hit, {CopyRequest{hit.entry, to.parent_path(), to.filename().string()}},
                    replace ? platform::ExistingTarget::Replace : platform::ExistingTarget::Fail,
                    CopyEnd::CopyTo, targetText);
}

void FileOperations::copyItemsFromSource(const std::vector<FileHit>& hits) {
    const FileHit* first = nullptr;
    for (const FileHit& hit : hits) {
        if (hit.index && !first) first = &hit;
    }
    if (copyRunning()) {
        sayCopyRunning();
        return;
    }
    const bool anyDeleted = std::any_of(hits.begin(), hits.end(), isDeletedHit);
    const std::optional<QString> chosen =
        m_prompts.folder(m_owner, anyDeleted ? kFolderTitle + kDeletedNote : kFolderTitle);
    if (!chosen || chosen->isEmpty()) return;
    const fs::path folder(chosen->toStdString());
    std::vector<CopyRequest> requests;
    for (const FileHit& hit : hits) {
        // The empty row and a row of another table (a rebuild meanwhile) are left out.
        if (hit.index != first->index || hit.name.empty()) continue;
        requests.push_back({hit.entry, folder, hit.name});
    }
    // A file there is replaced without a question, as on a mounted volume.
    (void)startCopy(*first, std::move(requests), platform::ExistingTarget::Replace,
                    CopyEnd::CopyItems, folder.string());
}

bool FileOperations::makeOpenFolder() {
    if (!m_openFolder.empty()) return true;
    // The runtime folder is the user's alone and emptied at logout; the cache folder serves
    // where there is none.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir()) {
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    }
    std::error_code ignored;
    fs::create_directories(base.toStdString(), ignored);
    // mkdtemp makes the folder with mode 0700: no other user can read what it holds.
    std::string pattern = (fs::path(base.toStdString()) / "burrowfind-open-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int error = errno;
        m_prompts.message(m_owner, QStringLiteral("Error"),
                          QStringLiteral("Cannot make a folder for the files to open in %1: %2")
                              .arg(base, qs(std::generic_category().message(error))),
                          UserPrompts::Icon::Error);
        return false;
    }
    m_openFolder = pattern;
    return true;
}

void FileOperations::openFromSource(const FileHit& hit) {
    const TFileID& entry = hit.index->FileIDs.Items[hit.entry];
    const ForensicEntry* forensic = forensicOf(hit);
    if (forensic && forensic->Kind == ForensicKind::DeletedFolder) {
        m_prompts.message(m_owner, QStringLiteral("Error"),
                          qs(hit.path) + QStringLiteral(" is a deleted folder: open the deleted "
                                                        "files it held one by one."),
                          UserPrompts::Icon::Error);
        return;
    }
    if (!forensic && isFolderEntry(entry)) {
        m_prompts.message(m_owner, QStringLiteral("Error"),
                          qs(hit.path) + QStringLiteral(" is a folder of a volume that is not "
                                                        "mounted: \"Copy selected items to ...\" "
                                                        "copies it with all it holds."),
                          UserPrompts::Icon::Error);
        return;
    }
    if (copyRunning()) {
        sayCopyRunning();
        return;
    }
    if (isDeletedHit(hit) &&
        !m_prompts.confirm(m_owner, QStringLiteral("Open"),
                           qs(hit.path) + QStringLiteral(" is a deleted file: its clusters may "
                                                         "since hold other data. Open what they "
                                                         "hold now?"))) {
        return;
    }
    if (!makeOpenFolder()) return;
    // A folder per record: two files of one name from different folders stay apart, and a
    // file opened again replaces its own earlier copy.
    const fs::path folder = m_openFolder / std::to_string(recordOfHit(hit));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        m_prompts.message(
            m_owner, QStringLiteral("Error"),
            QStringLiteral("Cannot make the folder %1 to open %2 from: %3")
                .arg(toQString(folder), qs(hit.path), qs(std::generic_category().message(error))),
            UserPrompts::Icon::Error);
        return;
    }
    (void)startCopy(hit, {CopyRequest{hit.entry, folder, hit.name}},
                    platform::ExistingTarget::Replace, CopyEnd::Open, {});
}

void FileOperations::propertiesFromSource(const FileHit& hit) {
    const ForensicEntry* forensic = forensicOf(hit);
    const std::int64_t record = recordOfHit(hit);
    platform::LinuxVolumeServices services(*m_drives);
    Result<std::unique_ptr<platform::NtfsDevice>> device = services.openDrive(hit.path[0]);
    Result<platform::FileFacts> facts =
        !device ? Result<platform::FileFacts>(
                      Error{device.error().code, "The properties of " + hit.path +
                                                     " cannot be read: " + device.error().message})
        : forensic && !forensic->InUse
            ? platform::readDeletedFileFacts(**device, record, forensic->Sequence, hit.path)
            : platform::readFileFacts(**device, record, hit.path);
    if (!facts) {
        m_prompts.message(m_owner, QStringLiteral("Error"), qs(facts.error().message),
                          UserPrompts::Icon::Error);
        return;
    }
    const FileIndex& index = *hit.index;
    const auto folderName = [&index](std::int64_t record) {
        const std::int32_t found = index.FileIDs.IndexOfRecord(static_cast<std::int32_t>(record));
        if (found < 0) return std::string();
        const auto at = static_cast<std::uint32_t>(found);
        return resultCell(index, at, 1) + resultCell(index, at, 0);
    };
    if (m_propertiesDialog) m_propertiesDialog->close();
    auto* dialog = new FilePropertiesDialog(QStringLiteral("Properties of ") + qs(hit.name),
                                            fileFactsText(*facts, hit.path, folderName), m_owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_propertiesDialog = dialog;
    dialog->show();
}

}  // namespace bf::ui
