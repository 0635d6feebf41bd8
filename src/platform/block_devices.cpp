/*
 * Answers questions about the machine's block devices by reading small text files below three root
 * folders and parsing what they hold. A kernel name is the key to the sysfs lookups, while the
 * udev lookup takes the major:minor text that deviceNumber returns. Nothing is cached, so two
 * calls can disagree when a device comes or goes in between. Failures are not reported as such: a
 * file that cannot be read acts like an empty one and ends as an empty string, zero or no value.
 */
#include "platform/block_devices.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace bf::platform {
namespace {

namespace fs = std::filesystem;

std::string trimEnd(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// A sysfs number: digits and the newline after them, nothing else.
bool parseNumber(const std::string& text, std::uint64_t& value) {
    const std::string t = trimEnd(text);
    // Parsing has to reach the end of the text: "2048" passes, while "12 34" stops at the blank
    // and is refused.
    return !t.empty() &&
           std::from_chars(t.data(), t.data() + t.size(), value).ptr == t.data() + t.size();
}

// udev writes unsafe bytes of a label as \xHH in ID_FS_LABEL_ENC.
std::string decodeUdevEscapes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        // Both hex digits must parse, so \x20 becomes one blank while \x2g is copied as it stands.
        // The skip of 3 plus the loop's own step passes all four characters.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16).ptr ==
                text.data() + i + 4) {
            out.push_back(static_cast<char>(value));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

UdevFacts parseUdevEntry(const std::string& text) {
    UdevFacts facts;
    std::string plainLabel;
    std::string encodedLabel;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "E:ID_FS_TYPE=ntfs") facts.ntfs = true;
        // The "=" in the prefix keeps the ID_FS_LABEL_ENC line from matching here.
        if (line.starts_with("E:ID_FS_LABEL=")) plainLabel = line.substr(14);
        if (line.starts_with("E:ID_FS_LABEL_ENC="))
            encodedLabel = decodeUdevEscapes(line.substr(18));
    }
    facts.label = encodedLabel.empty() ? plainLabel : encodedLabel;
    return facts;
}

}  // namespace

std::string readSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // Reads until the stream ends instead of asking for the file's size, because the size sysfs
    // reports is not the length of the content.
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return text;
}

std::string kernelName(const fs::path& devicePath) {
    const std::string text = devicePath.string();
    if (!text.starts_with("/dev/") || text.size() == 5) return {};
    std::string name = text.substr(5);
    std::replace(name.begin(), name.end(), '/', '!');
    return name;
}

std::string devicePath(std::string_view kernelName) {
    std::string name(kernelName);
    std::replace(name.begin(), name.end(), '!', '/');
    return "/dev/" + name;
}

std::vector<std::string> BlockDevices::names() const {
    std::vector<std::string> names;
    std::error_code ec;
    // An error ends the walk without throwing, and the names gathered so far are still returned.
    for (fs::directory_iterator it(m_roots.classBlock, ec), end; !ec && it != end;
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string BlockDevices::deviceNumber(const std::string& name) const {
    const std::string text = trimEnd(readSmallFile(classDir(name) / "dev"));
    const std::size_t colon = text.find(':');
    const auto digits = [](std::string_view s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // "8:1:7" fails as well, since everything after the first colon must be digits.
    if (colon == std::string::npos || !digits(std::string_view(text).substr(0, colon)) ||
        !digits(std::string_view(text).substr(colon + 1))) {
        return {};
    }
    return text;
}

std::uint64_t BlockDevices::sizeInBytes(const std::string& name) const {
    std::uint64_t sectors = 0;
    return parseNumber(readSmallFile(classDir(name) / "size"), sectors) ? sectors * 512 : 0;
}

int BlockDevices::partitionNumber(const std::string& name) const {
    std::uint64_t number = 0;
    // A whole disk has no partition file, so the empty text fails to parse and gives 0.
    if (!parseNumber(readSmallFile(classDir(name) / "partition"), number)) return 0;
    return static_cast<int>(number);
}

std::string BlockDevices::parentDisk(const std::string& name) const {
    std::error_code ec;
    // The class entry is a link, so its own parent would be the class folder; resolved,
    // .../block/sdb/sdb2 gives "sdb". Ask this only for partitions: for a whole disk the result is
    // just the name of the folder above it.
    const fs::path real = fs::canonical(classDir(name), ec);
    if (ec) return {};
    return real.parent_path().filename().string();
}

std::string BlockDevices::partitionOf(const std::string& disk, int number) const {
    std::error_code ec;
    for (fs::directory_iterator it(classDir(disk), ec), end; !ec && it != end; it.increment(ec)) {
        std::uint64_t value = 0;
        // Entries without a partition file, such as "queue", fail to parse and are passed over.
        // Matching the number avoids building the name, whose form differs between "sdb2" and
        // "nvme0n1p2".
        if (parseNumber(readSmallFile(it->path() / "partition"), value) &&
            value == static_cast<std::uint64_t>(number)) {
            return it->path().filename().string();
        }
    }
    return {};
}

std::optional<LoopBacking> BlockDevices::loop(const std::string& name) const {
    const fs::path dir = m_roots.block / name / "loop";
    std::string backing = readSmallFile(dir / "backing_file");
    // The path ends in a newline; a path of its own may end in blanks, so cut only that.
    if (!backing.empty() && backing.back() == '\n') backing.pop_back();
    if (backing.empty()) return std::nullopt;
    LoopBacking loop{std::move(backing), 0};
    if (!parseNumber(readSmallFile(dir / "offset"), loop.offset)) loop.offset = 0;
    return loop;
}

UdevFacts BlockDevices::udevFacts(const std::string& deviceNumber) const {
    return parseUdevEntry(readSmallFile(m_roots.udevData / ("b" + deviceNumber)));
}

}  // namespace bf::platform
