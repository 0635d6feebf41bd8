// The scan of a whole $MFT: every in-use record from the highest down to 0, one table entry
// each, reversed at the end into ascending record order.

#include <string>

#include "platform/disk_field.h"
#include "platform/ntfs_structures.h"
#include "volume/forensic_collector.h"
#include "volume/ntfs_volume.h"

namespace bf {

namespace {

using platform::ntfs::kExtendRecord;
using platform::ntfs::kFirstUserRecord;
using platform::ntfs::kRootRecord;

std::uint8_t kindOf(std::int64_t base, bool isSystem, bool isDirectory) {
    if (base < kFirstUserRecord || isSystem) {
        return base == kExtendRecord ? kKindExtendOfRecord11 : kKindSystem;
    }
    return isDirectory ? kKindDirectory : kKindFile;
}

}  // namespace

bool TNTFSVolume::collectForensic(std::int64_t number, bool inUse) {
    std::optional<std::span<const std::byte>> record;
    if (inUse) {
        record = deliveredRecord(number, m_forensicBuffer);
    } else {
        m_forensicBuffer.resize(recordAnswerSize());
        if (!Handle || !Handle->anyFileRecord(number, m_forensicBuffer)) return false;
        const std::optional<std::int64_t> delivered =
            platform::readField(m_forensicBuffer, platform::kAnswerRecordNumber);
        const std::optional<std::uint32_t> length =
            platform::readField(m_forensicBuffer, platform::kAnswerRecordLength);
        if (delivered != number || !length) return false;
        const std::span<const std::byte> bytes =
            std::span<const std::byte>(m_forensicBuffer).subspan(platform::kFileRecordHeaderSize);
        record = bytes.first(std::min<std::size_t>(*length, bytes.size()));
    }
    if (record && inUse && !m_forensic->keepsPlainFiles() &&
        isPlainFileRecord(*record, m_forensic->wanted().streams)) {
        return true;
    }
    if (record && decodeForensicRecord(*record, m_forensicRecord)) {
        m_forensic->add(number, inUse, m_forensicRecord);
    }
    return true;
}

ScanSummary TNTFSVolume::ScanVolume(ScanSink& Table, platform::MessageLoop& App) {
    ScanSummary summary;
    const std::int64_t highest = HighestRecordNumber();
    summary.highestRecord = highest;
    summary.opened = OpenVolume();
    summary.cutShort = summary.opened && Handle->cutShort();
    // A highest record below 0 means the query failed: there is nothing to start from.
    if (summary.opened && highest >= 0) {
        // At most one entry per record number: the table never moves while it fills. A name
        // is rarely longer than 32 units; a longer one only makes the pool grow.
        const auto records = static_cast<std::size_t>(highest) + 1;
        Table.reserve(records, records * 32);
        if (m_forensic) m_forensic->reserve(static_cast<std::int64_t>(records));
        // Free records above the highest one in use: the walk down starts below them.
        if (m_forensic && m_forensic->wanted().deleted) {
            for (std::int64_t free = highest + 1; collectForensic(free, false); ++free) {
            }
        }
        std::u16string name;
        TFileRecordInfo info;
        bool isDirectory = false;
        std::int64_t n = highest + 1;
        do {
            --n;
            std::int64_t base = 0;
            const std::optional<std::int64_t> delivered = fetchBase(base, n);
            if (delivered && *delivered == n) {
                if (m_forensic) collectForensic(n, true);
                bool isSystem = false;
                if (DecodeFileRecord(isDirectory, isSystem, n, info, name) ==
                    DecodeOutcome::Decoded) {
                    if (n != base) ReadExtensionSizes(info.Size, info.AllocatedSize, n);
                } else {
                    // A record in use that cannot be read still gets an entry of its own, never
                    // the values of the record decoded before it.
                    name = placeholderName(n);
                    info = TFileRecordInfo{};
                    info.ParentRef = kRootRecord;
                    isDirectory = false;
                    ++summary.damaged;
                }
                Table.Add(name, kindOf(base, isSystem, isDirectory), n, base, 0, info);
            } else if (delivered && *delivered >= 0 && *delivered < n) {
                // n is free: the device named the nearest lower in-use record; ask for it next.
                if (m_forensic && m_forensic->wanted().deleted) {
                    for (std::int64_t free = n; free > *delivered; --free) {
                        collectForensic(free, false);
                    }
                }
                n = *delivered + 1;
            } else {
                // The device failed for n (or broke its own rule): n is skipped, not taken for
                // record 0, and the scan goes on below it.
                ++summary.unreadable;
            }
            ScanProgress =
                highest > 0 ? static_cast<double>(highest - n) / static_cast<double>(highest) * 100
                            : 100.0;
            if (App.processMessages() == platform::LoopControl::Quit) {
                summary.cancelled = true;
                break;
            }
        } while (n != 0);
    }
    CloseVolume();
    Table.Reverse();
    return summary;
}

}  // namespace bf
