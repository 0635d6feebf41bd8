// burrowfind-cli: the volume reader from a terminal.
//
//   burrowfind-cli scan SOURCE [--partition N]   print the file table of a volume
//   burrowfind-cli index SOURCE [--partition N] [--reindex] [--dump]
//                                                build or reload the index as the program does
//   burrowfind-cli find SOURCE [FIND] [options]  search the index as the program does and
//                                                write the result list (see kUsage)
//   burrowfind-cli drives [SOURCE...]            list the drive letters and their sources
//
// SOURCE is a volume image, a disk image, a block device, a bare $MFT file, or a drive letter
// ("C:"). Errors go to standard error, naming the source and the reason, with exit status 1;
// a usage error exits with 2.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/table_output.h"
#include "cli/terminal_progress.h"
#include "index/index_build.h"
#include "platform/drive_table.h"
#include "platform/linux_volume_services.h"
#include "search/result_export.h"
#include "search/search_walk.h"
#include "volume/ntfs_volume.h"

namespace {

using namespace bf;
using platform::DriveEntry;
using platform::DriveTable;

int fail(const std::string& message) {
    std::fprintf(stderr, "burrowfind-cli: %s\n", message.c_str());
    return 1;
}

// The CLI's stand-in for a message box: the text on standard error. A cache file that the
// build of `builder` (when attached) cannot read back is not told here: the build then fails,
// and its message says so once, with what rebuilds the index.
class StderrMessages final : public platform::MessageSink {
public:
    void attach(const IndexBuilder& builder) { m_builder = &builder; }
    void showMessage(std::string_view text, std::string_view caption) override {
        if (m_builder != nullptr && m_builder->cacheLoadFailure() &&
            m_builder->cacheLoadFailure()->message == text) {
            return;
        }
        std::fprintf(stderr, "burrowfind-cli: %.*s: %.*s\n", static_cast<int>(caption.size()),
                     caption.data(), static_cast<int>(text.size()), text.data());
    }

private:
    const IndexBuilder* m_builder = nullptr;
};

std::optional<char> driveLetterOf(std::string_view source) {
    const bool letter = !source.empty() && ((source[0] >= 'A' && source[0] <= 'Z') ||
                                            (source[0] >= 'a' && source[0] <= 'z'));
    if (letter && source.size() == 2 && source[1] == ':') return source[0];
    return std::nullopt;
}

std::string describe(const DriveEntry& d) {
    std::string text = d.sourcePath;
    if (d.partition > 0) text += " partition " + std::to_string(d.partition);
    if (d.bareMft) text += " ($MFT file)";
    return text;
}

std::string sizeText(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

// The drive that SOURCE names, after adding it to the table when it is a path.
bf::Result<char> resolveSource(DriveTable& drives, const std::string& source,
                               std::optional<int> partition) {
    if (std::optional<char> letter = driveLetterOf(source)) {
        if (!drives.find(*letter)) {
            return Error{kNotFound,
                         "no drive " + source + " on this machine (see: burrowfind-cli drives)"};
        }
        return *letter;
    }
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return systemError(errno, "cannot open " + source);
    if (S_ISDIR(st.st_mode))
        return Error{EISDIR, source + " is a folder, not a volume, disk or $MFT file"};
    Result<std::vector<char>> added = drives.addSource(source);
    if (!added) return added.error();
    const std::vector<char>& letters = *added;
    if (partition) {
        for (char l : letters) {
            if (drives.find(l)->partition == *partition) return l;
        }
        return Error{kNotFound, source + " has no NTFS partition " + std::to_string(*partition)};
    }
    if (letters.size() == 1) return letters.front();
    std::string list;
    for (char l : letters) {
        const DriveEntry* d = drives.find(l);
        list +=
            "\n  --partition " + std::to_string(d->partition) + "  (" + sizeText(d->length) + ")";
    }
    return Error{kNotFound, source + " holds " + std::to_string(letters.size()) +
                                " NTFS partitions; choose one:" + list};
}

// The volume SOURCE names, with the services that read it. The volume is opened once here, so
// that a source that cannot be read is reported with its reason rather than as an empty table.
struct OpenedSource {
    std::unique_ptr<platform::LinuxVolumeServices> services;
    std::string drive;  // "C:"
};

Result<OpenedSource> openSource(const std::string& source, std::optional<int> partition) {
    DriveTable drives = DriveTable::discoverMachine();
    Result<char> letter = resolveSource(drives, source, partition);
    if (!letter) return letter.error();
    auto services = std::make_unique<platform::LinuxVolumeServices>(std::move(drives));
    if (Status readable = services->checkDrive(*letter); !readable) {
        return Error{readable.error().code,
                     "cannot read " + source + ": " + readable.error().message};
    }
    if (auto cut = services->shortfall(*letter)) {
        std::fprintf(stderr,
                     "burrowfind-cli: warning: %s is cut short: it holds %lld of the %lld file "
                     "records of its $MFT; the records past its end cannot be listed\n",
                     source.c_str(), static_cast<long long>(cut->heldRecords),
                     static_cast<long long>(cut->claimedRecords));
    }
    return OpenedSource{std::move(services), std::string(1, *letter) + ":"};
}

int scanCommand(const std::string& source, std::optional<int> partition) {
    Result<OpenedSource> opened = openSource(source, partition);
    if (!opened) return fail(opened.error().message);
    platform::LinuxVolumeServices& services = *opened->services;
    StderrMessages messages;
    TNTFSVolume volume(opened->drive, services, &messages);
    if (volume.FileSystem != "NTFS" || volume.TotalClusters == 0) {
        return fail("cannot read the NTFS volume data of " + source);
    }
    TFileIDs table;
    ScanSummary summary;
    {
        cli::TerminalProgress progress(volume, "scanning " + volume.Drive);
        summary = volume.ScanVolume(table, progress);
    }
    if (!summary.opened) return fail("cannot open " + source);
    if (table.Count == 0) return fail("no file record of " + source + " could be read");
    if (summary.unreadable > 0) {
        std::fprintf(stderr,
                     "burrowfind-cli: warning: %lld record numbers of %s could not be read\n",
                     static_cast<long long>(summary.unreadable), source.c_str());
    }
    if (summary.damaged > 0) {
        std::fprintf(
            stderr,
            "burrowfind-cli: warning: %lld damaged records of %s are listed by number only\n",
            static_cast<long long>(summary.damaged), source.c_str());
    }
    if (!cli::writeTable(table, stdout))
        return fail(std::string("cannot write the table: ") + std::strerror(errno));
    return 0;
}

// The build's status texts, each on a line of standard error as it is shown, and the scan's
// progress while it runs.
class StderrStatus final : public IndexBuildObserver {
public:
    explicit StderrStatus(const IndexBuilder& builder) : m_builder(builder) {}
    void showStatus(std::string_view text) override {
        std::fprintf(stderr, "%s%.*s\n", m_progressShown ? "\r\033[K" : "",
                     static_cast<int>(text.size()), text.data());
        m_progressShown = false;
    }
    platform::LoopControl processMessages() override {
        if (m_tty && (++m_calls & 0xFFF) == 0) {
            std::fprintf(stderr, "\r%d%%", static_cast<int>(m_builder.ScanProgress()));
            m_progressShown = true;
        }
        return platform::LoopControl::Continue;
    }

private:
    const IndexBuilder& m_builder;
    bool m_tty = isatty(STDERR_FILENO) == 1;
    bool m_progressShown = false;
    std::uint32_t m_calls = 0;
};

// Builds or reloads the index of SOURCE as the program does (same cache file); with `reindex`
// the cache file is deleted first, as the Reindex button does.
Result<std::shared_ptr<const FileIndex>> buildIndex(const std::string& source,
                                                    std::optional<int> partition, bool reindex) {
    Result<OpenedSource> opened = openSource(source, partition);
    if (!opened) return opened.error();
    platform::LinuxVolumeServices& services = *opened->services;
    const std::string& drive = opened->drive;
    StderrMessages messages;
    TSpecialFolder folders;
    IndexBuilder builder(services, &messages, folders);
    messages.attach(builder);
    StderrStatus status(builder);
    BuildIndexResult built =
        builder.build(drive, status, reindex ? BuildMode::Reindex : BuildMode::UseCache);
    switch (built.end) {
        case BuildEnd::CacheDeleteFailed:
            return *built.error;
        case BuildEnd::CacheLoadFailed:
            // The cache file stays as it is until it is deleted: without a word about --reindex,
            // every later run would fail the same way.
            return Error{built.error->code, "cannot read back the index of " + source + ": " +
                                                built.error->message +
                                                "; run again with --reindex to rebuild it"};
        case BuildEnd::Loaded:
            if (built.index->FileIDs.Count == 0) {
                return Error{kNotFound, "the index of " + source + " is empty: its cache file " +
                                            builder.CacheFileName() +
                                            " holds no entries; run again with --reindex to scan " +
                                            source + " again"};
            }
            break;
        case BuildEnd::NoDrive:
        case BuildEnd::Scanned:
        case BuildEnd::CacheSaveFailed:  // told by the message sink; the index is still good
        case BuildEnd::Cancelled:
            break;
    }
    if (!built.index || built.index->FileIDs.Count == 0) {
        return Error{kCorrupt,
                     "the index of " + source + " is empty: no file record could be read"};
    }
    return std::move(built.index);
}

int indexCommand(const std::string& source, std::optional<int> partition, bool reindex, bool dump) {
    Result<std::shared_ptr<const FileIndex>> built = buildIndex(source, partition, reindex);
    if (!built) return fail(built.error().message);
    const std::shared_ptr<const FileIndex>& index = *built;
    if (!dump) return 0;
    const bool written = cli::writeTable(index->FileIDs, stdout, true) &&
                         cli::writeOrder("NameOrder", index->NameOrder, stdout) &&
                         cli::writeOrder("SizeOrder", index->SizeOrder, stdout) &&
                         cli::writeOrder("CreatedOrder", index->CreatedOrder, stdout) &&
                         cli::writeOrder("AlteredOrder", index->AlteredOrder, stdout) &&
                         cli::writeOrder("ReadOrder", index->ReadOrder, stdout) &&
                         std::fflush(stdout) == 0;
    if (!written) return fail(std::string("cannot write the index: ") + std::strerror(errno));
    return 0;
}

// Searches the index of SOURCE with the rules of the window and writes the result list in the
// export format. The count goes to standard error: "N files found", or, when the find text is
// empty, the file count that the window shows then (its result list is the empty one).
int findCommand(const std::string& source, std::optional<int> partition, bool reindex,
                const SearchRequest& request, const std::optional<std::string>& output) {
    Result<std::shared_ptr<const FileIndex>> built = buildIndex(source, partition, reindex);
    if (!built) return fail(built.error().message);
    const auto searchIndex = std::make_shared<const SearchIndex>(*built);
    SearchObserver observer;
    const SearchOutcome outcome = RunSearch(searchIndex, request, observer);
    if (outcome.end == SearchEnd::Refused) return fail(outcome.refusal);
    const HitList* hits = outcome.hits.get();
    const Status written =
        output ? exportResultList(*output, hits) : writeResultList(STDOUT_FILENO, hits);
    if (!written) return fail(written.error().message);
    const std::string count = outcome.end == SearchEnd::Finished
                                  ? filesFoundText(hits->size())
                                  : fileCountText((*built)->FileCount, (*built)->Drive);
    std::fprintf(stderr, "%s\n", count.c_str());
    return 0;
}

int drivesCommand(const std::vector<std::string>& sources) {
    DriveTable drives = DriveTable::discoverMachine();
    for (const std::string& source : sources) {
        if (Result<std::vector<char>> added = drives.addSource(source); !added) {
            return fail(added.error().message);
        }
    }
    platform::LinuxVolumeServices services(drives);
    if (drives.drives().empty()) {
        std::puts("no NTFS volumes found (name an image or device: burrowfind-cli drives SOURCE)");
        return 0;
    }
    for (const DriveEntry& d : drives.drives()) {
        std::string label = d.label;
        if (auto info = services.volumeInformation(std::string(1, d.letter) + ":\\"))
            label = info->label;
        std::printf("%c:\t%s\t%s\t%s\n", d.letter, describe(d).c_str(),
                    label.empty() ? "(no label)" : label.c_str(),
                    d.length ? sizeText(d.length).c_str() : "?");
    }
    return 0;
}

// Runs one command; the exit status.
int run(std::vector<std::string> args) {
    Result<cli::Arguments> parsed = cli::parseArguments(std::move(args));
    if (!parsed) {
        std::fputs(parsed.error().message.c_str(), stderr);
        return 2;
    }
    const cli::Arguments& a = *parsed;
    switch (a.command) {
        case cli::Command::Help:
            std::fputs(cli::kUsage, stdout);
            return 0;
        case cli::Command::Drives:
            return drivesCommand(a.sources);
        case cli::Command::Scan:
            return scanCommand(a.sources[0], a.partition);
        case cli::Command::Index:
            return indexCommand(a.sources[0], a.partition, a.reindex, a.dump);
        case cli::Command::Find:
            return findCommand(a.sources[0], a.partition, a.reindex, a.request, a.output);
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Sizes read from a source are bounded by what it holds before anything is allocated; a
    // volume that still needs more memory than the machine has is an error, not an abort. Nor
    // is anything else thrown on the way: the core answers its failures as values, so what
    // arrives here is a fault of the program, told as one rather than left to terminate().
    try {
        return run(args);
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for " + (args.size() > 1 ? args[1] : std::string("this")));
    } catch (const std::exception& e) {
        return fail(std::string("internal error: ") + e.what());
    } catch (...) {
        return fail("internal error: an exception of unknown type");
    }
}
