#pragma once

// What every command of burrowfind-cli starts from: the volume that SOURCE names, opened once,
// and its index built or reloaded as the program does. Messages go to standard error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "index/file_index.h"
#include "index/index_build.h"
#include "platform/linux_volume_services.h"
#include "platform/result.h"
#include "volume/forensic_records.h"

namespace bf::cli {

// Writes "burrowfind-cli: MESSAGE" on standard error; answers the exit status of a failure, 1.
int fail(const std::string& message);

// "1.5 MiB": a size for people, in binary units.
std::string sizeText(std::uint64_t bytes);

// The CLI's stand-in for a message box: the text on standard error. A cache file that the
// build of `builder` (when attached) cannot read back is not told here: the build then fails,
// and its message says so once, with what rebuilds the index.
class StderrMessages final : public platform::MessageSink {
public:
    void attach(const IndexBuilder& builder) { m_builder = &builder; }
    void showMessage(std::string_view text, std::string_view caption) override;

private:
    const IndexBuilder* m_builder = nullptr;
};

// The volume SOURCE names, with the services that read it. The volume is opened once here, so
// that a source that cannot be read is reported with its reason rather than as an empty table.
struct OpenedSource {
    std::unique_ptr<platform::LinuxVolumeServices> services;
    std::string drive;  // "C:"
};

Result<OpenedSource> openSource(const std::string& source, std::optional<int> partition);

// The forensic records a command wants along with the index, and, once buildIndex has
// answered, the records themselves.
struct ForensicAlongside {
    ForensicWanted wanted;
    std::shared_ptr<const ForensicRecords> records;
};

// Builds or reloads the index of the opened `source` as the program does (same cache file);
// with `reindex` the cache file is deleted first, as the Reindex button does. Only the orders
// in `orders` are sorted: a command that walks one order, or none, leaves the others empty.
// With `forensic`, its records are gathered in the scan's own walk when the volume is scanned,
// and read from the device (readForensic) when the index comes from the cache file: $MFT is
// read once either way.
Result<std::shared_ptr<const FileIndex>> buildIndex(OpenedSource& opened, const std::string& source,
                                                    bool reindex, IndexOrders orders,
                                                    ForensicAlongside* forensic = nullptr);

// Reads the forensic records of the opened source from its device, whether its index was
// scanned or read back from the cache file: they are never kept there.
Result<std::shared_ptr<const ForensicRecords>> readForensic(OpenedSource& opened,
                                                            const std::string& source,
                                                            ForensicWanted wanted);

}  // namespace bf::cli
