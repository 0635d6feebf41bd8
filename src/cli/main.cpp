// burrowfind-cli: the volume reader from a terminal.
//
//   burrowfind-cli scan SOURCE [--partition N] [--deleted] [--streams]
//                                                print the file table of a volume (and the
//                                                deleted entries and named streams)
//   burrowfind-cli index SOURCE [--partition N] [--reindex] [--dump]
//                                                build or reload the index as the program does
//   burrowfind-cli find SOURCE [FIND] [options]  search the index as the program does and
//                                                write the result list (see kUsage)
//   burrowfind-cli extract SOURCE WHAT [options] copy a file's data out of the volume
//   burrowfind-cli drives [--watch] [SOURCE...]  list the drive letters and their sources
//
// SOURCE is a volume image, a disk image, a block device, a bare $MFT file, or a drive letter
// ("C:"). Errors go to standard error, naming the source and the reason, with exit status 1;
// a usage error exits with 2.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "burrowfind_version.h"
#include "cli/arguments.h"
#include "cli/extract_command.h"
#include "cli/source_index.h"
#include "cli/table_output.h"
#include "cli/terminal_progress.h"
#include "index/forensic_index.h"
#include "index/index_build.h"
#include "platform/device_access.h"
#include "platform/drive_table.h"
#include "platform/linux_volume_services.h"
#include "platform/text.h"
#include "platform/udisks.h"
#include "search/list_export.h"
#include "search/search_walk.h"
#include "volume/forensic_collector.h"
#include "volume/ntfs_volume.h"

namespace {

using namespace bf;
using platform::DriveEntry;
using platform::DriveTable;

using cli::fail;

// The exit status of a list cut short because its reader closed standard output: the one a
// shell gives a program that SIGPIPE ended.
constexpr int kReaderGoneStatus = 128 + SIGPIPE;

// A failed write of `what` to standard output: a reader that went away (`... | head`) ends the
// program quietly with kReaderGoneStatus, as it ends a list; any other failure is told.
int writeFailed(const std::string& what) {
    if (errno == EPIPE) return kReaderGoneStatus;
    return fail("cannot write " + what + ": " + std::strerror(errno));
}
using cli::OpenedSource;
using cli::openSource;
using cli::sizeText;

std::string describe(const DriveEntry& d) {
    std::string text = d.sourcePath;
    if (d.partition > 0) text += " partition " + std::to_string(d.partition);
    if (d.bareMft) text += " ($MFT file)";
    return text;
}

const char* forensicKindText(ForensicKind kind) {
    switch (kind) {
        case ForensicKind::Stream:
            return "stream";
        case ForensicKind::DeletedFile:
            return "deleted";
        case ForensicKind::DeletedFolder:
            return "deleted-folder";
        case ForensicKind::DeletedStream:
            return "deleted-stream";
    }
    return "deleted";
}

// The forensic entries after the table, in the table's columns, then their kind and path;
// written in blocks, as the table is.
bool writeForensicEntries(const ForensicRecords& records, std::FILE* out) {
    constexpr std::size_t kFlushAt = 1 << 20;
    std::string buffer;
    const auto flush = [&] {
        const bool written = std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
        buffer.clear();
        return written;
    };
    for (const ForensicEntry& e : records.Entries) {
        const bool folder = e.Kind == ForensicKind::DeletedFolder;
        char fields[256];
        std::snprintf(
            fields, sizeof fields, "%lld\t%lld\t%lld\t%u\t%.8X\t%lld\t%lld\t%llu\t%llu\t%llu\t\\",
            static_cast<long long>(e.Record), static_cast<long long>(e.Record),
            static_cast<long long>(e.ParentRecord), unsigned{folder ? kKindDirectory : kKindFile},
            e.Attributes, static_cast<long long>(e.Size), static_cast<long long>(e.AllocatedSize),
            static_cast<unsigned long long>(e.Standard.Created),
            static_cast<unsigned long long>(e.Standard.Altered),
            static_cast<unsigned long long>(e.Standard.Read));
        buffer += fields;
        platform::appendUtf8(buffer, e.Name);
        buffer += '\t';
        buffer += forensicKindText(e.Kind);
        buffer += '\t';
        platform::appendUtf8(buffer, e.ParentPath);
        platform::appendUtf8(buffer, e.Name);
        buffer += '\n';
        if (buffer.size() >= kFlushAt && !flush()) return false;
    }
    return flush();
}

int scanCommand(const std::string& source, std::optional<int> partition, ForensicWanted wanted) {
    Result<OpenedSource> opened = openSource(source, partition);
    if (!opened) return fail(opened.error().message);
    platform::LinuxVolumeServices& services = *opened->services;
    cli::StderrMessages messages;
    TNTFSVolume volume(opened->drive, services, &messages);
    if (volume.FileSystem != "NTFS" || volume.TotalClusters == 0) {
        return fail("cannot read the NTFS volume data of " + source);
    }
    TFileIDs table;
    ScanSummary summary;
    const bool forensic = wanted.deleted || wanted.streams;
    // The list names the entries beyond the table; the table's own entries need no extras.
    wanted.extras = false;
    ForensicCollector collector(wanted);
    if (forensic) volume.gatherForensic(&collector);
    {
        cli::TerminalProgress progress(volume, "scanning " + volume.Drive);
        summary = volume.ScanVolume(table, progress);
    }
    volume.gatherForensic(nullptr);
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
    if (!cli::writeTable(table, stdout)) return writeFailed("the table");
    if (forensic && (!writeForensicEntries(collector.finish(volume.Drive), stdout) ||
                     std::fflush(stdout) != 0)) {
        return writeFailed("the forensic entries");
    }
    return 0;
}

int indexCommand(const cli::Arguments& a) {
    const std::string& source = a.sources[0];
    Result<OpenedSource> opened = openSource(source, a.partition);
    if (!opened) return fail(opened.error().message);
    const bool forensic = a.dump && (a.forensic.deleted || a.forensic.streams);
    cli::ForensicAlongside records{a.forensic, nullptr};
    Result<std::shared_ptr<const FileIndex>> built = cli::buildIndex(
        *opened, source, a.reindex, IndexOrders::all(), forensic ? &records : nullptr);
    if (!built) return fail(built.error().message);
    std::shared_ptr<const FileIndex> index = *built;
    if (!a.dump) return 0;
    if (forensic) index = withForensicEntries(index, records.records, a.forensic);
    const bool written = cli::writeTable(index->FileIDs, stdout, true) &&
                         cli::writeOrder("NameOrder", index->NameOrder, stdout) &&
                         cli::writeOrder("SizeOrder", index->SizeOrder, stdout) &&
                         cli::writeOrder("CreatedOrder", index->CreatedOrder, stdout) &&
                         cli::writeOrder("AlteredOrder", index->AlteredOrder, stdout) &&
                         cli::writeOrder("ReadOrder", index->ReadOrder, stdout) &&
                         std::fflush(stdout) == 0;
    if (!written) return writeFailed("the index");
    return 0;
}

// The one order a search by `key` walks.
IndexOrders ordersWalkedBy(SortKey key) {
    switch (key) {
        case SortKey::Size:
            return IndexOrders::only(IndexOrder::Size);
        case SortKey::Created:
            return IndexOrders::only(IndexOrder::Created);
        case SortKey::Altered:
            return IndexOrders::only(IndexOrder::Altered);
        case SortKey::Read:
            return IndexOrders::only(IndexOrder::Read);
        case SortKey::Name:
            break;
    }
    return IndexOrders::only(IndexOrder::Name);
}

// Searches the index of SOURCE with the rules of the window and writes the result list in the
// export format. The count goes to standard error: "N files found", or, when the find text is
// empty, the file count that the window shows then (its result list is the empty one). With
// --extract-to the hits are then copied out (see cli::extractHits).
int findCommand(const cli::Arguments& a) {
    const std::string& source = a.sources[0];
    Result<OpenedSource> opened = openSource(source, a.partition);
    if (!opened) return fail(opened.error().message);
    // Only the order of the sort key is walked; sorting the other four would cost more than
    // the search itself.
    // The forensic entries, and the extras every field of an exported hit needs, come from
    // the volume: the cache file holds neither.
    const bool forensic = a.forensic.deleted || a.forensic.streams;
    cli::ForensicAlongside alongside{a.forensic, nullptr};
    const bool withRecords = forensic || a.format != ListFormat::Semicolon;
    Result<std::shared_ptr<const FileIndex>> built =
        cli::buildIndex(*opened, source, a.reindex, ordersWalkedBy(a.request.Sort),
                        withRecords ? &alongside : nullptr);
    if (!built) return fail(built.error().message);
    std::shared_ptr<const FileIndex> index = *built;
    const std::shared_ptr<const ForensicRecords>& records = alongside.records;
    if (forensic)
        index = withForensicEntries(index, records, a.forensic, ordersWalkedBy(a.request.Sort));
    const auto searchIndex = std::make_shared<const SearchIndex>(index);
    SearchObserver observer;
    const SearchOutcome outcome = RunSearch(searchIndex, a.request, observer);
    if (outcome.end == SearchEnd::Refused) return fail(outcome.refusal);
    const HitList* hits = outcome.hits.get();
    const ListOptions options{a.format, true, records.get()};
    const Status written = a.output ? exportHitList(*a.output, hits, options)
                                    : writeHitList(STDOUT_FILENO, hits, options, "standard output");
    if (!written) {
        // A reader of standard output that has gone (`find ... | head`) wants no more and needs
        // no message; the status still tells that the list was not written whole.
        if (!a.output && written.error().code == EPIPE) return kReaderGoneStatus;
        return fail(written.error().message);
    }
    const std::string count = outcome.end == SearchEnd::Finished
                                  ? filesFoundText(hits->size())
                                  : fileCountText(index->FileCount, index->Drive);
    std::fprintf(stderr, "%s\n", count.c_str());
    if (!a.extractTo) return 0;
    if (hits == nullptr) return fail("nothing extracted: the find text is empty");
    return cli::extractHits(*opened, **built, *hits, *a.extractTo, a.force);
}

// One line of the drive list: letter, source, label, size.
std::string driveLine(const DriveEntry& d, const std::string& label) {
    return std::string(1, d.letter) + ":\t" + describe(d) + "\t" +
           (label.empty() ? "(no label)" : label) + "\t" +
           (d.length ? sizeText(d.length) : std::string("?"));
}

volatile std::sig_atomic_t g_stopWatching = 0;

// Goes on after the list until SIGINT or SIGTERM, with a line for each NTFS drive that comes
// ("+ " and its list line) or goes ("- " and its letter and source), as udisks2 tells them.
int watchDrives(DriveTable& drives) {
    Result<std::unique_ptr<platform::UdisksClient>> client = platform::UdisksClient::connect();
    if (!client) return fail("cannot watch for drives: " + client.error().message);
    platform::UdisksClient& udisks = **client;
    if (Status watching = udisks.watch(); !watching) return fail(watching.error().message);
    struct sigaction stop {};
    stop.sa_handler = [](int) { g_stopWatching = 1; };
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    // Drives may have come between the list and the listening.
    bool changed = true;
    while (g_stopWatching == 0) {
        if (changed) {
            Result<std::vector<platform::UdisksBlock>> blocks = udisks.blockDevices();
            if (!blocks) return fail(blocks.error().message);
            std::vector<DriveEntry> before = drives.drives();
            const platform::DriveChanges changes = drives.updateMachine(*blocks);
            for (char letter : changes.removed) {
                for (const DriveEntry& d : before) {
                    if (d.letter == letter) std::printf("- %c:\t%s\n", letter, describe(d).c_str());
                }
            }
            for (char letter : changes.added) {
                const DriveEntry* d = drives.find(letter);
                std::printf("+ %s\n", driveLine(*d, d->label).c_str());
            }
            if (std::fflush(stdout) != 0) {
                return fail(std::string("cannot write the drive list: ") + std::strerror(errno));
            }
        }
        Result<bool> waited = udisks.wait(std::chrono::seconds(1));
        if (!waited) return fail(waited.error().message);
        changed = *waited;
    }
    return 0;
}

int drivesCommand(const std::vector<std::string>& sources, bool watch) {
    DriveTable drives = DriveTable::discoverMachine();
    for (const std::string& source : sources) {
        if (Result<std::vector<char>> added = drives.addSource(source); !added) {
            return fail(added.error().message);
        }
    }
    platform::LinuxVolumeServices services(drives);
    if (drives.drives().empty()) {
        std::puts("no NTFS volumes found (name an image or device: burrowfind-cli drives SOURCE)");
    }
    for (const DriveEntry& d : drives.drives()) {
        // udisks2 read the label off the volume already; opening the device again for it could
        // only ask the user for a password.
        std::string label = d.label;
        if (d.udisksObject.empty()) {
            if (auto info = services.volumeInformation(std::string(1, d.letter) + ":\\"))
                label = info->label;
        }
        std::printf("%s\n", driveLine(d, label).c_str());
    }
    if (std::fflush(stdout) != 0) {
        return fail(std::string("cannot write the drive list: ") + std::strerror(errno));
    }
    return watch ? watchDrives(drives) : 0;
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
        case cli::Command::Version:
            std::printf("burrowfind-cli %s\n", kVersion);
            return 0;
        case cli::Command::Drives:
            return drivesCommand(a.sources, a.watch);
        case cli::Command::Scan:
            return scanCommand(a.sources[0], a.partition, a.forensic);
        case cli::Command::Index:
            return indexCommand(a);
        case cli::Command::Find:
            return findCommand(a);
        case cli::Command::Extract:
            return cli::extractCommand(
                a.sources[0], a.partition,
                cli::ExtractOptions{a.what, a.stream, a.output, a.force, a.reindex});
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // A reader that goes away (a closed pipe) is a write error to report, not a signal that
    // ends the program without a word.
    ::signal(SIGPIPE, SIG_IGN);
    // A device the user may not read is asked of udisks2, and polkit's prompt appears in the
    // terminal when no desktop agent answers for this session.
    platform::setDeviceAccessPolicy({.allowInteraction = true, .terminalAgent = true});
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
