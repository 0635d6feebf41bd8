/*
 * Turns drive letters and volume device paths into opened NTFS volumes while opening each one as
 * seldom as it can. describe opens a drive, notes its GUID, information and record counts in
 * m_opened and m_guidToLetter, and parks the device. openDevice finds its letter only through
 * m_guidToLetter, so a call that describes the drive has to come first. It then opens the source
 * again, compares its mark with that of the parked device, and lends out either that device or a
 * fresh one, which returns to the parking when the caller destroys it.
 */
#include "platform/linux_volume_services.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/device_access.h"
#include "platform/ntfs_device_state.h"

namespace bf::platform {
namespace {

// The cast matters: std::toupper is undefined for negative values other than EOF, and a byte above
// 0x7F is negative where char is signed.
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// "C:\", "c:\" or "C:" -> 'C'.
std::optional<char> letterOfMountPoint(std::string_view mountPoint) {
    // The length is tested first, so that the indexing after it stays in bounds. "C:\dir" is
    // refused for its length, "C:/" for its last character.
    if (mountPoint.size() < 2 || mountPoint.size() > 3 || mountPoint[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(mountPoint[0])) ||
        (mountPoint.size() == 3 && mountPoint[2] != '\\')) {
        return std::nullopt;
    }
    return upper(mountPoint[0]);
}

// "\\.\Volume{GUID}" (a trailing backslash allowed) -> "{GUID}" in upper case.
std::optional<std::string> guidOfDevicePath(std::string_view path) {
    constexpr std::string_view kPrefix = "\\\\.\\Volume";
    if (!path.starts_with(kPrefix)) return std::nullopt;
    path.remove_prefix(kPrefix.size());
    // Only one backslash is dropped; a second one makes the length 39 and fails the next test.
    if (path.ends_with('\\')) path.remove_suffix(1);
    // 38 is the 36 characters of a GUID with its hyphens plus two braces. What stands between the
    // braces is not checked here: a malformed GUID can only fail the lookup in openDevice.
    if (path.size() != 38 || path.front() != '{' || path.back() != '}') return std::nullopt;
    std::string guid(path);
    std::transform(guid.begin(), guid.end(), guid.begin(), upper);
    return guid;
}

// What tells a source's bytes from those of another source at the same path: its size and its
// first 4 KiB (a volume's boot sector with its serial number, a bare $MFT's record 0). A drive's
// image replaced between two opens changes them.
struct SourceMark {
    std::uint64_t size = 0;
    std::vector<std::byte> head;
    bool operator==(const SourceMark&) const = default;
};

Result<SourceMark> markOf(const ByteSource& source) {
    // A source shorter than 4096 bytes gives a head of its own length (1000 bytes give 1000), so
    // the read below never asks for bytes past the end.
    SourceMark mark{source.size(),
                    std::vector<std::byte>(std::min<std::uint64_t>(source.size(), 4096))};
    if (Status st = source.readAt(0, mark.head); !st) return st.error();
    return mark;
}

}  // namespace

// The devices the services opened and nobody holds now, by upper-case drive letter, each with
// the mark of its source when it was opened. A lent device may be let go on another thread than
// the one that borrowed it, hence the lock.
struct LinuxVolumeServices::ParkedDevices {
    struct Parked {
        std::unique_ptr<NtfsDevice> device;
        SourceMark mark;
    };
    std::mutex lock;
    std::map<char, Parked> devices;

    // Removes the entry as it hands it over, so a device has one holder at a time. A second open
    // of the same letter meanwhile finds nothing and opens a device of its own.
    std::optional<Parked> take(char letter) {
        const std::lock_guard hold(lock);
        const auto it = devices.find(letter);
        if (it == devices.end()) return std::nullopt;
        Parked parked = std::move(it->second);
        devices.erase(it);
        return parked;
    }
    void park(char letter, Parked parked) {
        const std::lock_guard hold(lock);
        // When two devices of one letter were out, the first one back stays. try_emplace then
        // leaves the second untouched, and it is destroyed with the parameter, after the lock is
        // released.
        devices.try_emplace(letter, std::move(parked));
    }
};

namespace {

// A parked device lent to a caller of openDevice, parked again when the caller lets it go. It
// shares the parking with the services, so that either may be destroyed first.
class LentDevice final : public VolumeDevice {
public:
    using Parking = std::shared_ptr<LinuxVolumeServices::ParkedDevices>;
    LentDevice(LinuxVolumeServices::ParkedDevices::Parked parked, char letter, Parking parking)
        : m_parked(std::move(parked)), m_letter(letter), m_parking(std::move(parking)) {}
    // The device goes back with the mark taken when it was opened, not a new one; openDevice
    // compares that mark with the source at the next open.
    ~LentDevice() override { m_parking->park(m_letter, std::move(m_parked)); }
    LentDevice(const LentDevice&) = delete;
    LentDevice& operator=(const LentDevice&) = delete;

    Result<NtfsVolumeData> ntfsVolumeData() override { return device().ntfsVolumeData(); }
    Status fileRecord(std::int64_t number, std::span<std::byte> out) override {
        return device().fileRecord(number, out);
    }
    Result<std::size_t> readNonResident(std::span<const std::byte> attribute,
                                        std::span<std::byte> out) override {
        return device().readNonResident(attribute, out);
    }
    bool cutShort() const override { return m_parked.device->cutShort(); }
    Status anyFileRecord(std::int64_t number, std::span<std::byte> out) override {
        return device().anyFileRecord(number, out);
    }

private:
    NtfsDevice& device() { return *m_parked.device; }

    LinuxVolumeServices::ParkedDevices::Parked m_parked;
    char m_letter;
    Parking m_parking;
};

}  // namespace

LinuxVolumeServices::LinuxVolumeServices(DriveTable drives)
    : m_drives(std::move(drives)), m_parked(std::make_shared<ParkedDevices>()) {}

LinuxVolumeServices::~LinuxVolumeServices() = default;

// Expects an upper-case letter, as its callers pass: m_opened is keyed by it, and another case
// would open the drive again under a second key. A failure is not remembered, so the next call
// tries again.
Result<LinuxVolumeServices::OpenedVolume> LinuxVolumeServices::describe(char letter) {
    if (auto it = m_opened.find(letter); it != m_opened.end()) return it->second;
    Result<std::unique_ptr<NtfsDevice>> device = openDrive(letter);
    if (!device) return device.error();
    // These are copied out before the device is moved into the parking below. The record counts go
    // in the order of Shortfall: held, then claimed.
    OpenedVolume opened{(*device)->volumeGuid(),
                        (*device)->volumeInformation(),
                        {(*device)->recordCount(), (*device)->claimedRecordCount()}};
    // If two letters report the same GUID, the one described last is the one openDevice will use.
    m_guidToLetter[opened.guid] = letter;
    m_opened.emplace(letter, opened);
    // A mark that cannot be read is no error: the description stands, the device is dropped on
    // return, and openDevice opens a new one.
    if (Result<SourceMark> mark = markOf((*device)->state().reader->source())) {
        m_parked->park(letter, {std::move(device.value()), std::move(*mark)});
    }
    return opened;
}

Status LinuxVolumeServices::checkDrive(char letter) {
    Result<OpenedVolume> opened = describe(upper(letter));
    if (!opened) return opened.error();
    return {};
}

// Empty both for a drive not yet described and for one that lacks nothing: 900 records held of
// 1000 claimed gives {900, 1000}, 1000 of 1000 gives nothing.
std::optional<LinuxVolumeServices::Shortfall> LinuxVolumeServices::shortfall(char letter) const {
    const auto it = m_opened.find(upper(letter));
    if (it == m_opened.end() ||
        it->second.records.heldRecords >= it->second.records.claimedRecords) {
        return std::nullopt;
    }
    return it->second.records;
}

// Describing the drive is also what enters its GUID for openDevice. The name returned begins with
// "\\?\", whereas openDevice takes "\\.\", so the caller has to change the prefix.
std::optional<std::string> LinuxVolumeServices::volumeNameForMountPoint(
    std::string_view mountPoint) {
    const std::optional<char> letter = letterOfMountPoint(mountPoint);
    if (!letter) return std::nullopt;
    Result<OpenedVolume> opened = describe(*letter);
    if (!opened) return std::nullopt;
    return "\\\\?\\Volume" + opened->guid + "\\";
}

std::optional<VolumeInformation> LinuxVolumeServices::volumeInformation(std::string_view root) {
    const std::optional<char> letter = letterOfMountPoint(root);
    if (!letter) return std::nullopt;
    Result<OpenedVolume> opened = describe(*letter);
    if (!opened) return std::nullopt;
    return opened->information;
}

Result<std::unique_ptr<VolumeDevice>> LinuxVolumeServices::openDevice(std::string_view devicePath) {
    const std::optional<std::string> guid = guidOfDevicePath(devicePath);
    if (!guid) return Error{kNotFound, "not a volume device path: " + std::string(devicePath)};
    const auto it = m_guidToLetter.find(*guid);
    if (it == m_guidToLetter.end()) return Error{kNotFound, "no drive holds the volume " + *guid};
    const char letter = it->second;
    // Opened anew even when a device is parked, because only a fresh open of the path shows that
    // the file behind it was replaced.
    Result<std::shared_ptr<const ByteSource>> source = openSource(letter);
    if (!source) return source.error();
    // The parked device serves only while its source holds the bytes it was opened on.
    Result<SourceMark> mark = markOf(**source);
    if (!mark) return mark.error();
    // Taken only after the mark was read, so a failed read leaves the parked device where it was.
    std::optional<ParkedDevices::Parked> parked = m_parked->take(letter);
    if (!parked || !(parked->mark == *mark)) {
        Result<std::unique_ptr<NtfsDevice>> device = openOn(letter, std::move(source.value()));
        if (!device) return device.error();
        parked = ParkedDevices::Parked{std::move(device.value()), std::move(*mark)};
    }
    // m_guidToLetter keeps what the first description found, while a device opened just now may
    // have found another volume on the drive.
    if (parked->device->volumeGuid() != *guid) {
        return Error{kNotFound, "the volume " + *guid + " is no longer on drive " + letter + ":"};
    }
    return std::unique_ptr<VolumeDevice>(
        std::make_unique<LentDevice>(std::move(*parked), letter, m_parked));
}

// The caller owns this device outright: it is neither described nor parked, and each call reads
// the volume's structures again.
Result<std::unique_ptr<NtfsDevice>> LinuxVolumeServices::openDrive(char letter) {
    Result<std::shared_ptr<const ByteSource>> source = openSource(letter);
    if (!source) return source.error();
    return openOn(letter, std::move(source.value()));
}

Result<std::shared_ptr<const ByteSource>> LinuxVolumeServices::openSource(char letter) const {
    const DriveEntry* drive = m_drives.find(letter);
    if (drive == nullptr) return Error{kNotFound, std::string("no drive ") + upper(letter) + ":"};
    Result<std::unique_ptr<ByteSource>> file = openVolumeSource(drive->sourcePath);
    if (!file) return file.error();
    std::shared_ptr<const ByteSource> source = std::move(file.value());
    if (drive->offset != 0 || drive->partition != 0) {
        // std::min keeps the unsigned subtraction from wrapping: offset 5000 in a source of 4000
        // bytes leaves 0. A drive length of 0 means up to the source's end, so offset 4000 of
        // 10000 bytes gives 6000.
        const std::uint64_t rest = source->size() - std::min(drive->offset, source->size());
        const std::uint64_t length = drive->length != 0 ? drive->length : rest;
        source = makeSliceSource(std::move(source), drive->offset, length);
    }
    return source;
}

Result<std::unique_ptr<NtfsDevice>> LinuxVolumeServices::openOn(
    char letter, std::shared_ptr<const ByteSource> source) const {
    const DriveEntry* drive = m_drives.find(letter);
    if (drive == nullptr) return Error{kNotFound, std::string("no drive ") + upper(letter) + ":"};
    return NtfsDevice::open(std::move(source),
                            drive->bareMft ? NtfsSourceKind::BareMft : NtfsSourceKind::Volume);
}

}  // namespace bf::platform
