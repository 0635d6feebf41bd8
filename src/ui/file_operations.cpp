#include "ui/file_operations.h"

#include <QString>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;

const QString kSaveAsTitle = QStringLiteral("Save As ...");
const QString kFolderTitle = QStringLiteral("Select a Directory");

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
                               const platform::MountedPaths& mounts, QWidget* owner)
    : m_prompts(prompts), m_shell(shell), m_mounts(mounts), m_owner(owner) {}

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

}  // namespace bf::ui
