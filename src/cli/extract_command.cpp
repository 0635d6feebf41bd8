#include "cli/extract_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "cli/extract_paths.h"
#include "cli/terminal_progress.h"
#include "platform/file_content.h"
#include "platform/file_extract.h"
#include "platform/file_io.h"
#include "platform/locale_format.h"
#include "platform/ntfs_structures.h"
#include "platform/text.h"
#include "search/path_lookup.h"

namespace bf::cli {

namespace {

using platform::FileContent;
using platform::FileFacts;

// The exit status after an interrupt, as a shell reports a process ended by SIGINT.
constexpr int kInterruptedStatus = 130;

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void noteInterrupt(int) {
    g_interrupted = 1;
}

bool interrupted() {
    return g_interrupted != 0;
}

// While a copy to a file runs, Ctrl-C, a hang-up and a kill's TERM only raise a flag, which the
// copy looks at after each piece: it then stops and removes its temporary file, where being
// killed outright would leave that file behind. Between copies, and while writing to standard
// output, which leaves no file behind, these signals end the program as usual.
class InterruptCatcher {
public:
    InterruptCatcher() {
        struct sigaction action {};
        action.sa_handler = noteInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &action, &m_previous[i]);
    }
    ~InterruptCatcher() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> m_previous{};
};

platform::ExtractProgress progressTo(CopyProgress& shown) {
    return [&shown](std::uint64_t done, std::uint64_t total) {
        shown.update(done, total);
        return !interrupted();
    };
}

std::string displayPath(const std::string& drive, std::u16string_view fullPath) {
    std::string text = drive;
    platform::appendUtf8(text, fullPath);
    return text;
}

// lstat: a symbolic link counts as being there, whatever it points at.
bool isThere(const std::string& path, bool* folder = nullptr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (folder != nullptr) *folder = S_ISDIR(st.st_mode);
    return true;
}

// The entry of the table at `path`. The entries of one file's extension records carry its path
// too, so matches count as several only when they are several files.
Result<std::uint32_t> entryAt(const FileIndex& index, std::u16string_view path,
                              const std::string& source) {
    const TFileIDs& table = index.FileIDs;
    const std::vector<std::uint32_t> found = findEntriesByPath(table, path);
    std::vector<std::uint32_t> files;
    for (std::uint32_t entry : found) {
        bool seen = false;
        for (std::uint32_t f : files)
            seen = seen || table.Items[f].BaseRef == table.Items[entry].BaseRef;
        if (!seen) files.push_back(entry);
    }
    if (files.empty())
        return Error{kNotFound, "no file " + displayPath(index.Drive, path) + " on " + source};
    if (files.size() == 1) return files.front();
    std::string list;
    for (std::uint32_t f : files) list += "\n  " + displayPath(index.Drive, table.fullPath(f));
    return Error{kNotFound,
                 displayPath(index.Drive, path) + " matches " + std::to_string(files.size()) +
                     " files when case is ignored; give the name in its exact case:" + list};
}

// The name of a file for its copy: its first name that is not a DOS short name.
std::string nameOf(const FileFacts& facts) {
    for (const platform::FileNameFacts& name : facts.names) {
        if (name.nameSpace != 2) return name.name;
    }
    if (!facts.names.empty()) return facts.names.front().name;
    return "record " + std::to_string(facts.record);
}

// The stream of `facts` that `wanted` names: the name as it is written, else the one stream
// whose name matches it with ASCII case ignored (NTFS compares stream names without case).
Result<std::string> streamNamed(const FileFacts& facts, const std::string& display,
                                const std::string& wanted) {
    if (wanted.empty()) return wanted;
    auto lower = [](std::string text) {
        for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return text;
    };
    std::vector<std::string> named;
    std::vector<std::string> caseless;
    for (const platform::StreamFacts& stream : facts.streams) {
        if (stream.name.empty()) continue;
        if (stream.name == wanted) return wanted;
        named.push_back(stream.name);
        if (lower(stream.name) == lower(wanted)) caseless.push_back(stream.name);
    }
    if (caseless.size() == 1) return caseless.front();
    std::string streams;
    for (const std::string& name : named) streams += (streams.empty() ? "" : ", ") + name;
    return Error{kNotFound, display + " has no stream \"" + wanted + "\" (" +
                                (named.empty() ? std::string("it has no named streams")
                                               : "its named streams: " + streams) +
                                ")"};
}

// Where extract writes: --output as given, else the file's own name in the current folder.
Result<std::string> outputFor(const ExtractOptions& options, const std::string& fileName,
                              const std::string& stream, const std::string& display) {
    std::string target;
    if (options.output) {
        target = *options.output;
    } else {
        target = streamCopyName(fileName, stream);
        if (std::optional<std::string> problem = platform::linuxNameProblem(target)) {
            return Error{EINVAL, "cannot name the copy of " + display + " \"" + target +
                                     "\" here: " + *problem + "; name it with --output FILE"};
        }
    }
    // A device or a pipe ("/dev/null") takes the bytes where it is; nothing is replaced.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return target;
    }
    bool folder = false;
    if (isThere(target, &folder)) {
        if (folder) return Error{EISDIR, target + " is a folder; --output names the file to write"};
        if (!options.force) return Error{EEXIST, target + " exists; add --force to replace it"};
    }
    return target;
}

struct ResolvedFile {
    std::int64_t record = 0;
    std::string display;  // for messages; empty: the content reader's "file record N"
    std::string name;     // the entry's name; empty when asked for by record number
};

Result<ResolvedFile> resolveWanted(OpenedSource& opened, const std::string& source,
                                   const ExtractOptions& options, const WantedFile& wanted) {
    if (wanted.record) return ResolvedFile{*wanted.record, {}, {}};
    if (wanted.path == u"\\") {
        return ResolvedFile{platform::ntfs::kRootRecord, opened.drive + "\\", {}};
    }
    // The path is looked up by name in the table itself: no order is walked.
    Result<std::shared_ptr<const FileIndex>> index =
        buildIndex(opened, source, options.reindex, IndexOrders::none());
    if (!index) return index.error();
    Result<std::uint32_t> entry = entryAt(**index, wanted.path, source);
    if (!entry) return entry.error();
    const TFileIDs& table = (*index)->FileIDs;
    return ResolvedFile{table.Items[*entry].BaseRef,
                        displayPath(opened.drive, table.fullPath(*entry)),
                        platform::toUtf8(table.name(*entry))};
}

Result<std::uint64_t> copyOut(FileContent& content, const std::string& target, bool force,
                              const std::string& display) {
    CopyProgress shown("extracting " + display);
    if (target == "-") {
        return platform::extractToDescriptor(content, STDOUT_FILENO, "standard output",
                                             progressTo(shown));
    }
    InterruptCatcher catcher;
    Result<std::uint64_t> written = platform::extractToFile(
        content, target, force ? platform::ExistingTarget::Replace : platform::ExistingTarget::Fail,
        progressTo(shown));
    // The temporary file that could not be created means nothing to the user; the target does.
    const std::string pattern = platform::ReplacementFile::hiddenTempPattern(target);
    const std::string temporary = "cannot create " + pattern.substr(0, pattern.size() - 6);
    if (!written && written.error().message.rfind(temporary, 0) == 0) {
        return systemError(written.error().code, "cannot write " + target);
    }
    return written;
}

}  // namespace

int extractCommand(const std::string& source, std::optional<int> partition,
                   const ExtractOptions& options) {
    Result<OpenedSource> opened = openSource(source, partition);
    if (!opened) return fail(opened.error().message);
    Result<WantedFile> wanted = parseWantedFile(options.what, opened->drive);
    if (!wanted) return fail(wanted.error().message);
    Result<ResolvedFile> file = resolveWanted(*opened, source, options, *wanted);
    if (!file) return fail(file.error().message);
    Result<std::unique_ptr<platform::NtfsDevice>> device =
        opened->services->openDrive(opened->drive[0]);
    if (!device) return fail("cannot read " + source + ": " + device.error().message);

    Result<FileFacts> facts = platform::readFileFacts(**device, file->record, file->display);
    if (!facts) return fail(facts.error().message);
    const std::string display =
        file->display.empty() ? "file record " + std::to_string(file->record) : file->display;
    // The cache file of a volume that was written since it was saved lists what was there then.
    if (!file->name.empty() && file->record != platform::ntfs::kRootRecord) {
        bool named = facts->names.empty();
        for (const platform::FileNameFacts& n : facts->names) named = named || n.name == file->name;
        if (!named) {
            return fail("the index of " + source + " is out of date: " + display +
                        " is no longer in file record " + std::to_string(file->record) +
                        "; run again with --reindex");
        }
    }
    if (facts->directory) {
        return fail(display +
                    " is a folder: extract copies a file (find --extract-to copies the entries "
                    "a search finds)");
    }
    Result<std::string> stream = streamNamed(*facts, display, options.stream);
    if (!stream) return fail(stream.error().message);
    Result<std::unique_ptr<FileContent>> content =
        FileContent::open(**device, file->record, *stream, file->display);
    if (!content) return fail(content.error().message);

    const std::string fileName = file->name.empty() ? nameOf(*facts) : file->name;
    Result<std::string> target = outputFor(options, fileName, *stream, display);
    if (!target) return fail(target.error().message);
    Result<std::uint64_t> written = copyOut(**content, *target, options.force, display);
    if (!written && interrupted()) {
        fail("interrupted: " + display + " was not extracted");
        return kInterruptedStatus;
    }
    if (!written) return fail(written.error().message);
    if (*target != "-") {
        std::fprintf(stderr, "%s%s%s: %s bytes written to %s\n", display.c_str(),
                     stream->empty() ? "" : ":", stream->c_str(),
                     platform::formatGroupedNumber(static_cast<double>(*written)).c_str(),
                     target->c_str());
    }
    return 0;
}

namespace {

// What find --extract-to did, for its closing line.
struct ExtractTally {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t folders = 0;
    std::uint64_t skipped = 0;
};

void tell(const std::string& message) {
    std::fprintf(stderr, "burrowfind-cli: %s\n", message.c_str());
}

std::string grouped(std::uint64_t n) {
    return platform::formatGroupedNumber(static_cast<double>(n));
}

std::string counted(std::uint64_t n, const std::string& thing) {
    return grouped(n) + " " + thing + (n == 1 ? "" : "s");
}

// Makes `path` and the folders above it; false, told, when that fails.
bool makeFolder(const std::string& path, const std::string& display) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    bool folder = false;
    if (!error && isThere(path, &folder) && folder) return true;
    tell("skipped " + display + ": cannot create the folder " + path + ": " +
         (error ? error.message() : std::string("a file of that name is in the way")));
    return false;
}

// Copies one file hit to `target`; false, told, when it is skipped.
bool copyHit(platform::NtfsDevice& device, std::int64_t record, const std::string& target,
             const std::string& display, bool force, ExtractTally& tally) {
    const std::string parent = std::filesystem::path(target).parent_path().string();
    if (!makeFolder(parent, display)) return false;
    bool folder = false;
    if (isThere(target, &folder)) {
        if (folder) {
            tell("skipped " + display + ": " + target + " is a folder");
            return false;
        }
        if (!force) {
            tell("skipped " + display + ": " + target + " exists (--force replaces it)");
            return false;
        }
    }
    Result<std::unique_ptr<FileContent>> content = FileContent::open(device, record, {}, display);
    if (!content) {
        tell(content.error().message + " (skipped)");
        return false;
    }
    Result<std::uint64_t> written = copyOut(**content, target, force, display);
    if (!written) {
        if (!interrupted()) tell(written.error().message + " (skipped)");
        return false;
    }
    ++tally.files;
    tally.bytes += *written;
    return true;
}

// Tells that a hit is skipped for a name on its path that Linux cannot hold: once for that name,
// so a folder's hits below it add nothing more.
void tellUnnameable(const std::string& drive, const std::u16string& fullPath,
                    const LocalPath& local, std::set<std::u16string>& told) {
    const std::u16string bad = fullPath.substr(0, local.problemPrefix);
    if (!told.insert(bad).second) return;
    tell("skipped " + displayPath(drive, bad) +
         (bad.size() < fullPath.size() ? " and what is in it: " : ": ") + *local.problem);
}

}  // namespace

int extractHits(OpenedSource& opened, const FileIndex& index, const HitList& hits,
                const std::string& folder, bool force) {
    Result<std::unique_ptr<platform::NtfsDevice>> device =
        opened.services->openDrive(opened.drive[0]);
    if (!device) return fail("cannot read " + opened.drive + ": " + device.error().message);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail("cannot create the folder " + folder + ": " + error.message());
    if (!std::filesystem::is_directory(folder)) return fail(folder + " is not a folder");

    const TFileIDs& table = index.FileIDs;
    ExtractTally tally;
    std::unordered_set<std::int64_t> done;  // base records copied or skipped
    std::set<std::u16string> unnameable;    // paths whose last name Linux cannot hold
    for (std::size_t row = 0; row < hits.size() && !interrupted(); ++row) {
        const std::uint32_t entry = hits.entry(row);
        const std::int64_t record = table.Items[entry].BaseRef;
        // The root is the folder extracted into; an extension record's entry is its file's.
        if (record == platform::ntfs::kRootRecord || !done.insert(record).second) continue;
        const std::u16string fullPath = table.fullPath(entry);
        const std::string display = displayPath(index.Drive, fullPath);
        const LocalPath local = localPathOf(fullPath);
        if (local.problem) {
            ++tally.skipped;
            tellUnnameable(index.Drive, fullPath, local, unnameable);
            continue;
        }
        Result<FileFacts> facts = platform::readFileFacts(**device, record, display);
        const std::string target = folder + "/" + local.relative;
        bool copied = false;
        if (!facts) {
            tell(facts.error().message + " (skipped)");
        } else if (facts->directory) {
            copied = makeFolder(target, display);
            if (copied) ++tally.folders;
        } else {
            copied = copyHit(**device, record, target, display, force, tally);
        }
        if (!copied) ++tally.skipped;
    }
    std::string line = counted(tally.files, "file") + " (" + grouped(tally.bytes) + " bytes) and " +
                       counted(tally.folders, "folder") + " written to " + folder;
    if (tally.skipped > 0) line += "; " + grouped(tally.skipped) + " skipped";
    std::fprintf(stderr, "%s\n", line.c_str());
    if (interrupted()) {
        fail("interrupted: the hits after these were not extracted");
        return kInterruptedStatus;
    }
    return tally.skipped > 0 ? 1 : 0;
}

}  // namespace bf::cli
