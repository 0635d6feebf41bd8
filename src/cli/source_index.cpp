/*
 * Turns the SOURCE text of a command into an opened volume, and that volume into a file index
 * with, on request, its forensic records. openSource resolves the text to a letter in a drive
 * table, hands the table to the volume services and checks that the drive can be read. buildIndex
 * and readForensic then work on the OpenedSource it returns. buildIndex runs an IndexBuilder that
 * reports through two sinks on standard error, and sorts the ways a build can end into an index or
 * an error.
 */
#include "cli/source_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/drive_table.h"
#include "volume/forensic_collector.h"

namespace bf::cli {

namespace {

using platform::DriveEntry;
using platform::DriveTable;

// Accepts exactly an ASCII letter and a colon: "C:" and "c:" give the letter as typed, while "C",
// "C:\" and "1:" give nothing, so that resolveSource takes them for paths.
std::optional<char> driveLetterOf(std::string_view source) {
    const bool letter = !source.empty() && ((source[0] >= 'A' && source[0] <= 'Z') ||
                                            (source[0] >= 'a' && source[0] <= 'z'));
    if (letter && source.size() == 2 && source[1] == ':') return source[0];
    return std::nullopt;
}

// The drive that SOURCE names, after adding it to the table when it is a path.
Result<char> resolveSource(DriveTable& drives, const std::string& source,
                           std::optional<int> partition) {
    // The letter is tried before the file system, so a file named "C:" in the current folder has
    // to be given as "./C:".
    if (std::optional<char> letter = driveLetterOf(source)) {
        if (!drives.find(*letter)) {
            return Error{kNotFound,
                         "no drive " + source + " on this machine (see: burrowfind-cli drives)"};
        }
        return *letter;
    }
    struct stat st {};
    // Looking at the path first gives a missing file and a folder their own messages. stat follows
    // symbolic links, so a link to a device or an image is judged by its target.
    if (::stat(source.c_str(), &st) != 0) return systemError(errno, "cannot open " + source);
    if (S_ISDIR(st.st_mode))
        return Error{EISDIR, source + " is a folder, not a volume, disk or $MFT file"};
    Result<std::vector<char>> added = drives.addSource(source);
    if (!added) return added.error();
    const std::vector<char>& letters = *added;
    if (partition) {
        // The letters come from addSource on this same table, which is why find is dereferenced
        // here without a null check.
        for (char l : letters) {
            if (drives.find(l)->partition == *partition) return l;
        }
        return Error{kNotFound, source + " has no NTFS partition " + std::to_string(*partition)};
    }
    // Without a partition number a single volume needs no choice. With several, none is guessed:
    // the error lists each one as the option to type, with its size.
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

// The build's status texts, each on a line of standard error as it is shown, and the scan's
// progress while it runs.
class StderrStatus final : public IndexBuildObserver {
public:
    explicit StderrStatus(const IndexBuilder& builder) : m_builder(builder) {}
    // A percentage is left without a line end, so the next text first goes back to column one and
    // erases it; otherwise the two would run together.
    void showStatus(std::string_view text) override {
        std::fprintf(stderr, "%s%.*s\n", m_progressShown ? "\r\033[K" : "",
                     static_cast<int>(text.size()), text.data());
        m_progressShown = false;
    }
    // The mask lets one call in 4096 print, the first being call 4096, and only on a terminal, so
    // redirected output gets no carriage returns. The answer is Continue every time: this observer
    // never stops a build.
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

}  // namespace

int fail(const std::string& message) {
    std::fprintf(stderr, "burrowfind-cli: %s\n", message.c_str());
    return 1;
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

void StderrMessages::showMessage(std::string_view text, std::string_view caption) {
    // The load failure is recognised by its text, so other messages during the same build are
    // still shown. With no builder attached, everything is.
    if (m_builder != nullptr && m_builder->cacheLoadFailure() &&
        m_builder->cacheLoadFailure()->message == text) {
        return;
    }
    std::fprintf(stderr, "burrowfind-cli: %.*s: %.*s\n", static_cast<int>(caption.size()),
                 caption.data(), static_cast<int>(text.size()), text.data());
}

Result<OpenedSource> openSource(const std::string& source, std::optional<int> partition) {
    DriveTable drives = DriveTable::discoverMachine();
    Result<char> letter = resolveSource(drives, source, partition);
    if (!letter) return letter.error();
    // The services own the table from here on; only the letter is used afterwards to name the
    // drive.
    auto services = std::make_unique<platform::LinuxVolumeServices>(std::move(drives));
    if (Status readable = services->checkDrive(*letter); !readable) {
        return Error{readable.error().code,
                     "cannot read " + source + ": " + readable.error().message};
    }
    // A short source is a warning and not an error, since the records it does hold can still be
    // listed.
    if (auto cut = services->shortfall(*letter)) {
        std::fprintf(stderr,
                     "burrowfind-cli: warning: %s is cut short: it holds %lld of the %lld file "
                     "records of its $MFT; the records past its end cannot be listed\n",
                     source.c_str(), static_cast<long long>(cut->heldRecords),
                     static_cast<long long>(cut->claimedRecords));
    }
    return OpenedSource{std::move(services), std::string(1, *letter) + ":"};
}

Result<std::shared_ptr<const FileIndex>> buildIndex(OpenedSource& opened, const std::string& source,
                                                    bool reindex, IndexOrders orders,
                                                    ForensicAlongside* forensic) {
    platform::LinuxVolumeServices& services = *opened.services;
    StderrMessages messages;
    TSpecialFolder folders;
    IndexBuilder builder(services, &messages, folders);
    builder.setWantedOrders(orders);
    // Declared at function level because the builder gets its address before the build, and finish
    // is called on it after the switch.
    std::optional<ForensicCollector> collector;
    if (forensic) {
        collector.emplace(forensic->wanted);
        builder.setForensicCollector(&*collector);
    }
    // Must come before build, or a cache load failure would be told twice: by the sink and by the
    // returned error.
    messages.attach(builder);
    StderrStatus status(builder);
    BuildIndexResult built =
        builder.build(opened.drive, status, reindex ? BuildMode::Reindex : BuildMode::UseCache);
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
            // A cache that loads but has no entries is told apart from the empty result below,
            // because here a new scan may help.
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
    // The ends that only break out of the switch are judged here by what they left: no index, or
    // one without entries, is an error.
    if (!built.index || built.index->FileIDs.Count == 0) {
        return Error{kCorrupt,
                     "the index of " + source + " is empty: no file record could be read"};
    }
    if (forensic) {
        // Asks the index itself, not built.end, whether the collector was filled by a scan. After
        // a cache load the device is read instead, and a failure there fails the whole call
        // although the index is good.
        if (built.index->scanned) {
            forensic->records =
                std::make_shared<const ForensicRecords>(collector->finish(opened.drive));
        } else {
            Result<std::shared_ptr<const ForensicRecords>> read =
                readForensic(opened, source, forensic->wanted);
            if (!read) return read.error();
            forensic->records = std::move(*read);
        }
    }
    return std::move(built.index);
}

Result<std::shared_ptr<const ForensicRecords>> readForensic(OpenedSource& opened,
                                                            const std::string& source,
                                                            ForensicWanted wanted) {
    // The device is held only for this call and released on return. Both errors keep the code of
    // their cause and put the source's name before its text.
    Result<std::unique_ptr<platform::NtfsDevice>> device =
        opened.services->openDrive(opened.drive[0]);
    if (!device)
        return Error{device.error().code, "cannot open " + source + ": " + device.error().message};
    Result<ForensicRecords> records = readForensicRecords(**device, opened.drive, wanted);
    if (!records) {
        return Error{records.error().code,
                     "cannot read the records of " + source + ": " + records.error().message};
    }
    return std::make_shared<const ForensicRecords>(std::move(*records));
}

}  // namespace bf::cli
