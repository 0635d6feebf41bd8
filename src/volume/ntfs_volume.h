#pragma once

// TNTFSVolume: one NTFS volume named by its drive letter. On creation it finds the volume's
// device path and reads the volume information and NTFS volume data; afterwards it fetches
// file records by number, decodes them (record_decoder.cpp) and scans the whole $MFT into a
// scan sink, the index's file table (volume_scan.cpp).
//
// All device work goes through platform::VolumeServices, so the same logic runs on a real
// volume and on one built in memory by a test.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_loop.h"
#include "platform/volume_services.h"
#include "volume/file_record_info.h"
#include "volume/forensic_decode.h"
#include "volume/scan_sink.h"

namespace bf {

class ForensicCollector;

// How the decoder fared with one record.
enum class DecodeOutcome {
    Decoded,  // the base record was read; Info, Name and IsDirectory describe it
    Damaged,  // no readable base record (fetch failed, bad signature or offsets, a base
              // reference that leads to a free record or loops); nothing was changed
              // except Info.Attributes (0)
};

// What a scan did, for the caller to report. The table itself holds the entries.
struct ScanSummary {
    bool opened = false;             // the device could be opened
    bool cancelled = false;          // the message loop asked the scan to stop
    bool cutShort = false;           // the source ends before $MFT does: part of the volume
    std::int64_t highestRecord = 0;  // where the scan started (-1: the query failed)
    std::int64_t damaged = 0;        // in-use records that yielded a placeholder entry
    std::int64_t unreadable = 0;     // record numbers the device failed to deliver
};

class TNTFSVolume {
public:
    // Drive: only its first character, the drive letter, is used. `messages` receives the
    // message boxes of the record query; it may be null.
    TNTFSVolume(std::string_view Drive, platform::VolumeServices& services,
                platform::MessageSink* messages = nullptr);
    ~TNTFSVolume();
    TNTFSVolume(const TNTFSVolume&) = delete;
    TNTFSVolume& operator=(const TNTFSVolume&) = delete;

    // Written by the scan, read by a progress display on another thread.
    std::atomic<double> ScanProgress{0.0};
    // One device answer: 12-byte header and one record. 1036 bytes, the size for 1024-byte
    // records; a larger record is truncated by the device to what fits, which still holds the
    // header fields the base-reference fetch reads.
    std::vector<std::byte> RecordBuffer;
    std::unique_ptr<platform::VolumeDevice> Handle;
    std::string DevicePath;
    std::string VolumeLabel;
    std::string Drive;
    std::string SerialText;
    std::string FileSystem;
    std::string FlagsText;
    std::uint32_t MaxComponentLength = 0;

    std::int64_t VolumeSerialNumber = 0;
    std::int64_t NumberSectors = 0;
    std::int64_t TotalClusters = 0;
    std::int64_t FreeClusters = 0;
    std::int64_t TotalReserved = 0;
    std::uint32_t BytesPerSector = 0;
    std::uint32_t BytesPerCluster = 0;
    std::uint32_t BytesPerFileRecordSegment = 0;
    std::uint32_t ClustersPerFileRecordSegment = 0;
    std::int64_t MftValidDataLength = 0;
    std::int64_t MftStartLcn = 0;
    std::int64_t Mft2StartLcn = 0;
    std::int64_t MftZoneStart = 0;
    std::int64_t MftZoneEnd = 0;

    bool Records1024 = false;
    std::vector<std::byte> LastRecord;  // 1024 bytes

    void ReadVolumeInformation();
    void ReadNtfsVolumeData();
    bool OpenVolume();
    void CloseVolume();

    // The three fetches answer the number of the record delivered, or their failure value.
    // Dest receives BytesPerFileRecordSegment bytes of record (QueryFileRecord) or the whole
    // device answer (FetchFileRecord); neither is written past its end.
    std::int64_t QueryFileRecord(std::span<std::byte> Dest, std::int64_t RecordNumber);  // -1
    std::int64_t FetchFileRecord(std::span<std::byte> Dest, std::int64_t RecordNumber);  // -1
    std::int64_t FetchIntoRecordBuffer(std::int64_t RecordNumber);                       // 0

    std::int64_t LastRecordNumber() const;
    std::int64_t HighestRecordNumber();

    // Record decoding.
    std::int64_t FetchBaseReference(std::int64_t& BaseRef, std::int64_t RecordNumber);
    DecodeOutcome DecodeFileRecord(bool& IsDirectory, bool& IsSystem, std::int64_t RecordNumber,
                                   TFileRecordInfo& Info, std::u16string& Name);
    void ReadExtensionSizes(std::int64_t& Size, std::int64_t& AllocatedSize,
                            std::int64_t RecordNumber);

    // Fills an empty table (a TFileIDs, as a scan sink) with one entry per in-use record, in
    // ascending record order.
    // `App` is asked after every record whether to go on; Quit ends the scan early (the
    // table then holds the records read so far, still in ascending order).
    ScanSummary ScanVolume(ScanSink& Table, platform::MessageLoop& App);
    // Makes the next scans hand every record they read to `collector` too (null: none): the
    // records in use, and with deleted entries wanted the free records between them, which a
    // walk down $MFT passes anyway.
    void gatherForensic(ForensicCollector* collector) { m_forensic = collector; }

    // The size of one device answer for this volume: header plus one record.
    std::size_t recordAnswerSize() const;

private:
    // The base-reference fetch with its failure kept apart from a delivered record 0.
    std::optional<std::int64_t> fetchBase(std::int64_t& BaseRef, std::int64_t RecordNumber);
    std::optional<std::int64_t> fetchInto(std::span<std::byte> dest, std::int64_t RecordNumber);
    // Record `number` as the device delivers it, or nothing when it delivers another record or
    // fails. Served from RecordBuffer when the base-reference fetch has just put the whole
    // record there (the scan looks at every record two or three times in a row); else fetched
    // into `buffer`.
    std::optional<std::span<const std::byte>> deliveredRecord(std::int64_t number,
                                                              std::vector<std::byte>& buffer);
    // The value of an attribute list attribute, read from the volume when it is non-resident;
    // empty when it cannot be read.
    std::span<const std::byte> listValue(std::span<const std::byte> attribute);
    // Takes the last long file name from the extension records that a base record's attribute
    // list names; false when they hold none.
    bool nameFromExtensions(std::int64_t base, std::span<const std::byte> attributeList,
                            TFileRecordInfo& Info, std::u16string& Name);

    // Hands record `number` to the forensic collector; `inUse` as the device delivered it.
    // False when the device could not deliver it (past the end of $MFT).
    bool collectForensic(std::int64_t number, bool inUse);

    ForensicCollector* m_forensic = nullptr;
    std::vector<std::byte> m_forensicBuffer;  // a free record fetched for the collector
    DecodedRecord m_forensicRecord;           // reused: decoding allocates nothing per record
    platform::VolumeServices& m_services;
    platform::MessageSink* m_messages;
    std::int64_t m_recordBufferHolds = -1;     // the record RecordBuffer holds, -1: none
    std::vector<std::byte> m_decodeBuffer;     // reused by the decoder: one answer
    std::vector<std::byte> m_extensionBuffer;  // an extension record named by an attribute list
    std::vector<std::byte> m_listBuffer;       // a non-resident attribute list
};

// The device path of the volume mounted at MountPoint ("C:\"), "\\.\Volume{GUID}", or empty.
std::string GetVolumeDevicePath(platform::VolumeServices& services, std::string_view MountPoint);

// The name of an entry whose record has no usable file name: "\$### ID=" + number + " ###".
std::u16string placeholderName(std::int64_t RecordNumber);

// "1A2B-3C4D" for 0x1A2B3C4D.
std::string formatSerialText(std::uint32_t serial);
// Names of the set FILE_* flags, "|"-joined, in the fixed table order.
std::string formatFlagsText(std::uint32_t flags);

}  // namespace bf
