/*
 * Turns fuzz input into an answer of the udisks2 service and back. Reader walks the input once
 * with a single position: a shape byte first, then either one value or nested lists of objects,
 * interfaces and properties, with dictionaries and variants handled by recursion. Writer mirrors
 * that walk step by step, so both must visit the fields in the same order and use the same name
 * lists and limits. Writer does not stop at something the format cannot express; it clears a flag,
 * and the whole output is dropped at the end.
 */
#include "udisks_answer_bytes.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace bf::fuzz {
namespace {

using platform::testing::AnswerShape;
using platform::testing::BusInterface;
using platform::testing::BusObject;
using platform::testing::BusProperty;
using platform::testing::BusValue;
using platform::testing::UdisksAnswer;

using Names = std::span<const std::string_view>;

// Ends in a slash, so that appending one non-empty element makes a complete object path.
constexpr std::string_view kBlockDevices = "/org/freedesktop/UDisks2/block_devices/";

// A name's position here is its encoding, and the list's length is part of the modulus in
// Reader::path(). Adding, removing or moving an entry in this or the other name lists therefore
// changes what existing input bytes mean. The element dm_2d0 is dm-0 with the dash escaped, since
// an object path element may hold only letters, digits and underscores.
constexpr std::string_view kPaths[] = {
    "/org/freedesktop/UDisks2/block_devices/sda",
    "/org/freedesktop/UDisks2/block_devices/sda1",
    "/org/freedesktop/UDisks2/block_devices/sdb1",
    "/org/freedesktop/UDisks2/block_devices/sdb2",
    "/org/freedesktop/UDisks2/block_devices/loop0",
    "/org/freedesktop/UDisks2/block_devices/nvme0n1p3",
    "/org/freedesktop/UDisks2/block_devices/dm_2d0",
    "/org/freedesktop/UDisks2/drives/Samsung_SSD_870_S6PNNS0T",
    "/org/freedesktop/UDisks2/Manager",
    "/org/freedesktop/UDisks2/jobs/12",
    "/",
};

// Beside the real names stand near misses: "block" in lower case and the empty name, so that a
// comparison that is too loose can show.
constexpr std::string_view kInterfaces[] = {
    "org.freedesktop.UDisks2.Block",
    "org.freedesktop.UDisks2.Filesystem",
    "org.freedesktop.UDisks2.Partition",
    "org.freedesktop.UDisks2.PartitionTable",
    "org.freedesktop.UDisks2.Loop",
    "org.freedesktop.UDisks2.Drive",
    "org.freedesktop.UDisks2.Encrypted",
    "org.freedesktop.UDisks2.Manager",
    "org.freedesktop.DBus.Properties",
    "org.freedesktop.UDisks2.block",
    "",
};

constexpr std::string_view kProperties[] = {
    "Device",
    "PreferredDevice",
    "Size",
    "IdType",
    "IdLabel",
    "MountPoints",
    "Symlinks",
    "IdUsage",
    "ReadOnly",
    "Drive",
    "HintSystem",
    "DeviceNumber",
    "Offset",
    "Type",
    "BackingFile",
    "device",
    "",
};

constexpr std::string_view kTexts[] = {
    "ntfs", "ext4", "vfat", "crypto_LUKS", "filesystem", "crypto", "", "Daten", "WINDOWS",
};

// Byte strings for device and mount point values, including borderline ones: the bare folder with
// and without its slash, a name without a folder, and nothing at all.
constexpr std::string_view kDevices[] = {
    "/dev/sda",
    "/dev/sda1",
    "/dev/sdb1",
    "/dev/loop0",
    "/dev/loop10",
    "/dev/nvme0n1p2",
    "/dev/dm-0",
    "/dev/mapper/vg-data",
    "/dev/cciss/c0d0p1",
    "/dev/disk/by-label/Daten",
    "/media/user/Daten",
    "/dev/",
    "/dev",
    "sdb1",
    "",
};

// The characters of texts: ASCII, and a few of two, three and four bytes, each a whole UTF-8
// sequence so that any choice of them is valid UTF-8 (sd-bus refuses any other string).
constexpr std::string_view kCharacters[] = {
    "a",
    "b",
    "c",
    "d",
    "e",
    "f",
    "g",
    "h",
    "i",
    "j",
    "k",
    "l",
    "m",
    "n",
    "o",
    "p",
    "q",
    "r",
    "s",
    "t",
    "u",
    "v",
    "w",
    "x",
    "y",
    "z",
    "A",
    "B",
    "C",
    "D",
    "E",
    "F",
    "G",
    "H",
    "I",
    "J",
    "K",
    "L",
    "M",
    "N",
    "O",
    "P",
    "Q",
    "R",
    "S",
    "T",
    "U",
    "V",
    "W",
    "X",
    "Y",
    "Z",
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7",
    "8",
    "9",
    "_",
    " ",
    ".",
    "-",
    "/",
    ":",
    "\xc3\xa4",
    "\xc3\x96",
    "\xc3\x9f",
    "\xe6\x97\xa5",
    "\xe2\x80\xaf",
    "\xf0\x9f\x98\x80",
};
// The characters of the last element of an object path: the first 63 of kCharacters.
constexpr std::size_t kPathCharacters = 63;

// A choice past the names of a list picks a text of its own; a few such choices out of every
// list's count of names.
constexpr std::size_t kOwnTextChoices = 4;
// Counted in characters, not bytes: 32 characters of four bytes each make a text of 128 bytes.
// This limit and the list limits below serve Reader as moduli and Writer as bounds, so a change to
// one of them alters both directions.
constexpr std::size_t kMaxText = 32;
// Together with kMaxItems this bounds the growth of one value: dictionaries of 6 entries at depths
// 0 to 3 give at most 6 * 6 * 6 * 6 = 1296 values at depth 4.
constexpr std::size_t kMaxDepth = 4;
constexpr std::size_t kMaxObjects = 24;
constexpr std::size_t kMaxInterfaces = 6;
constexpr std::size_t kMaxProperties = 16;
constexpr std::size_t kMaxItems = 6;
// First bytes from here up, 32 of the 256, select a shape other than the default, so most inputs
// still go to the default one.
constexpr std::uint8_t kOtherShapes = 0xE0;

// The types whose payload holds further values; both directions apply the depth limit to these
// alone.
bool nests(BusValue::Type type) {
    return type == BusValue::Type::Dict || type == BusValue::Type::Variant;
}

class Reader {
public:
    explicit Reader(Bytes data) : m_data(data) {}

    UdisksAnswer answer() {
        UdisksAnswer answer;
        const std::uint8_t shape = byte();
        if (shape >= kOtherShapes) {
            // Maps 0xE0 to enumerator 1, 0xE1 to 2 and so on, wrapping before kAnswerShapes. This
            // needs the enumerators to run from 0 without gaps, with the default shape at 0.
            answer.shape = static_cast<AnswerShape>(1 + (shape - kOtherShapes) %
                                                            (platform::testing::kAnswerShapes - 1));
        }
        if (answer.shape == AnswerShape::OneValue) {
            answer.value = value(0);
        } else if (answer.shape != AnswerShape::NoBody) {
            // Modulo the limit plus one, so the limit itself can occur: byte 24 gives 24 objects,
            // byte 25 gives none and byte 30 gives 5.
            answer.objects.resize(byte() % (kMaxObjects + 1));
            for (BusObject& object : answer.objects) {
                object.path = path();
                object.interfaces.resize(byte() % (kMaxInterfaces + 1));
                for (BusInterface& interface : object.interfaces) {
                    interface.name = name(kInterfaces);
                    interface.properties = properties(kMaxProperties, 0);
                }
            }
        }
        return answer;
    }

private:
    // The one place that reads m_data. The position stops at the end of the input, so running out
    // is no error and the callers need no length checks.
    std::uint8_t byte() { return m_pos < m_data.size() ? m_data[m_pos++] : 0; }

    std::uint64_t number(int bytes) {
        std::uint64_t n = 0;
        // Least significant byte first: 01 02 00 00 gives 0x0201, which is 513. The byte is
        // widened before the shift because shifting an int by 32 or more is undefined.
        for (int i = 0; i < bytes; ++i) n |= std::uint64_t{byte()} << (8 * i);
        return n;
    }

    std::string characters(std::size_t alphabet, std::size_t least) {
        // The minimum is applied after the modulo: with least 1, a length byte of 0 or 33 still
        // gives one character.
        const std::size_t length = std::max(least, byte() % (kMaxText + 1));
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += kCharacters[byte() % alphabet];
        return text;
    }

    std::string name(Names names) {
        // With the 9 names of kTexts the modulus is 13: byte 0 gives "ntfs", byte 22 gives choice
        // 9 and so a text of its own.
        const std::size_t choice = byte() % (names.size() + kOwnTextChoices);
        if (choice < names.size()) return std::string(names[choice]);
        return characters(std::size(kCharacters), 0);
    }

    // An object path is always a valid one: sd-bus refuses to write any other.
    std::string path() {
        const std::size_t choice = byte() % (std::size(kPaths) + kOwnTextChoices);
        if (choice < std::size(kPaths)) return std::string(kPaths[choice]);
        // At least one character, since an object path may not end in a slash, and only from the
        // part of the alphabet that a path element allows.
        return std::string(kBlockDevices) + characters(kPathCharacters, 1);
    }

    std::string bytes() {
        const std::size_t choice = byte() % (std::size(kDevices) + kOwnTextChoices);
        if (choice < std::size(kDevices)) {
            // udisks2 ends such paths with one NUL. Zero, one or two are appended here, so a
            // missing and a doubled terminator occur too.
            return std::string(kDevices[choice]) + std::string(byte() % 3, '\0');
        }
        // Up to 255 arbitrary bytes, NULs included; unlike the texts, these need not be UTF-8.
        std::string raw(byte(), '\0');
        for (char& c : raw) c = static_cast<char>(byte());
        return raw;
    }

    std::vector<BusProperty> properties(std::size_t most, std::size_t depth) {
        std::vector<BusProperty> properties(byte() % (most + 1));
        for (BusProperty& property : properties) {
            property.name = name(kProperties);
            property.value = value(depth);
        }
        return properties;
    }

    BusValue value(std::size_t depth) {
        BusValue value;
        // Relies on the enumerators of Type running from 0 to kBusValueTypes - 1 without gaps.
        value.type = static_cast<BusValue::Type>(byte() % platform::testing::kBusValueTypes);
        // Ends the recursion. The type byte is already consumed, and the bytes after it are then
        // read as a string's choice, not as a nested payload.
        if (depth >= kMaxDepth && nests(value.type)) value.type = BusValue::Type::String;
        switch (value.type) {
            case BusValue::Type::String:
                value.text = name(kTexts);
                break;
            case BusValue::Type::ObjectPath:
                value.text = path();
                break;
            case BusValue::Type::Uint64:
                value.number = number(8);
                break;
            case BusValue::Type::Uint32:
                value.number = number(4);
                break;
            case BusValue::Type::Int32:
                value.number = number(4);
                break;
            case BusValue::Type::Boolean:
                value.number = byte() & 1;
                break;
            case BusValue::Type::Double:
                // No floating-point conversion here: the eight bytes go into the integer field as
                // they are.
                value.number = number(8);
                break;
            case BusValue::Type::Bytes:
                value.text = bytes();
                break;
            case BusValue::Type::ByteStrings:
                value.texts.resize(byte() % (kMaxItems + 1));
                for (std::string& t : value.texts) t = bytes();
                break;
            case BusValue::Type::Strings:
                value.texts.resize(byte() % (kMaxItems + 1));
                for (std::string& t : value.texts) t = name(kTexts);
                break;
            case BusValue::Type::Dict:
                value.entries = properties(kMaxItems, depth + 1);
                break;
            case BusValue::Type::Variant:
                // The local variable hides the method of the same name, hence this->.
                value.inner.push_back(this->value(depth + 1));
                break;
        }
        return value;
    }

    Bytes m_data;
    std::size_t m_pos = 0;
};

// The other way: the bytes that Reader reads as a given answer.
class Writer {
public:
    // For one call per Writer: m_out and m_ok carry over from one call to the next.
    std::optional<std::vector<std::uint8_t>> answer(const UdisksAnswer& answer) {
        if (answer.shape == AnswerShape::ObjectList) {
            byte(0);
        } else {
            // The inverse of Reader's mapping: enumerator 1 is written as 0xE0, enumerator 2 as
            // 0xE1.
            byte(kOtherShapes + static_cast<std::uint8_t>(answer.shape) - 1);
        }
        if (answer.shape == AnswerShape::OneValue) {
            value(answer.value, 0);
        } else if (answer.shape != AnswerShape::NoBody) {
            count(answer.objects.size(), kMaxObjects);
            for (const BusObject& object : answer.objects) {
                path(object.path);
                count(object.interfaces.size(), kMaxInterfaces);
                for (const BusInterface& interface : object.interfaces) {
                    name(interface.name, kInterfaces);
                    properties(interface.properties, kMaxProperties, 0);
                }
            }
        }
        if (!m_ok) return std::nullopt;
        return m_out;
    }

private:
    void byte(std::uint64_t b) {
        // The truncated byte is still appended, which does no harm because answer() returns
        // nothing once m_ok is false.
        if (b > 0xFF) m_ok = false;
        m_out.push_back(static_cast<std::uint8_t>(b));
    }

    void number(std::uint64_t n, int bytes) {
        for (int i = 0; i < bytes; ++i) byte((n >> (8 * i)) & 0xFF);
    }

    void count(std::size_t n, std::size_t most) {
        // Reader would wrap a larger count: 25 objects would come back as 25 % 25 = 0, so the
        // answer is refused instead.
        if (n > most) m_ok = false;
        byte(n);
    }

    // Cuts the text into characters of the alphabet, the longest first where one is the
    // start of another.
    void characters(std::string_view text, std::size_t alphabet) {
        // Collected first because the length goes out before the characters and counts picks, not
        // bytes: "\xc3\xa4" is two bytes but the single pick 68.
        std::vector<std::uint8_t> picks;
        while (!text.empty()) {
            const auto* end = std::begin(kCharacters) + alphabet;
            const auto* c = std::find_if(std::begin(kCharacters), end,
                                         [&](std::string_view c) { return text.starts_with(c); });
            if (c == end) {
                m_ok = false;
                return;
            }
            picks.push_back(static_cast<std::uint8_t>(c - std::begin(kCharacters)));
            text.remove_prefix(c->size());
        }
        count(picks.size(), kMaxText);
        for (std::uint8_t pick : picks) byte(pick);
    }

    void name(std::string_view text, Names names) {
        const auto found = std::find(names.begin(), names.end(), text);
        // A text not in the list yields names.size(), the first choice that Reader takes as a text
        // of its own. In kTexts, "ext4" is written as 1, and "btrfs" as 9, the length 5 and the
        // picks 1 19 17 5 18.
        byte(static_cast<std::size_t>(found - names.begin()));
        if (found == names.end()) characters(text, std::size(kCharacters));
    }

    void path(std::string_view path) {
        const auto* found = std::find(std::begin(kPaths), std::end(kPaths), path);
        byte(static_cast<std::size_t>(found - std::begin(kPaths)));
        if (found != std::end(kPaths)) return;
        // Reader can build a path outside kPaths only from this prefix and at least one character.
        // The element sdc becomes 11, the length 3 and the picks 18 3 2.
        if (!path.starts_with(kBlockDevices) || path.size() == kBlockDevices.size()) {
            m_ok = false;
            return;
        }
        characters(path.substr(kBlockDevices.size()), kPathCharacters);
    }

    // A byte string is always written out whole, never as a name of kDevices.
    void bytes(const std::string& raw) {
        // The first choice past the names: 15 % 19 stays 15, which leads Reader to its raw branch.
        byte(std::size(kDevices));
        // A length over 255 does not fit, and byte() then marks the answer as not writable.
        byte(raw.size());
        for (char c : raw) byte(static_cast<std::uint8_t>(c));
    }

    void properties(const std::vector<BusProperty>& properties, std::size_t most,
                    std::size_t depth) {
        count(properties.size(), most);
        for (const BusProperty& property : properties) {
            name(property.name, kProperties);
            value(property.value, depth);
        }
    }

    void value(const BusValue& value, std::size_t depth) {
        // Reader would turn such a value into a string, so it cannot be expressed.
        if (depth >= kMaxDepth && nests(value.type)) m_ok = false;
        byte(static_cast<std::uint8_t>(value.type));
        switch (value.type) {
            case BusValue::Type::String:
                name(value.text, kTexts);
                break;
            case BusValue::Type::ObjectPath:
                path(value.text);
                break;
            case BusValue::Type::Uint64:
                number(value.number, 8);
                break;
            case BusValue::Type::Uint32:
                number(value.number, 4);
                break;
            case BusValue::Type::Int32:
                number(value.number, 4);
                break;
            case BusValue::Type::Boolean:
                byte(value.number & 1);
                break;
            case BusValue::Type::Double:
                number(value.number, 8);
                break;
            case BusValue::Type::Bytes:
                bytes(value.text);
                break;
            case BusValue::Type::ByteStrings:
                count(value.texts.size(), kMaxItems);
                for (const std::string& t : value.texts) bytes(t);
                break;
            case BusValue::Type::Strings:
                count(value.texts.size(), kMaxItems);
                for (const std::string& t : value.texts) name(t, kTexts);
                break;
            case BusValue::Type::Dict:
                properties(value.entries, kMaxItems, depth + 1);
                break;
            case BusValue::Type::Variant:
                // Reader gives a variant exactly one inner value and writes no count for it, so
                // any other number would shift all the bytes that follow.
                if (value.inner.size() != 1) m_ok = false;
                for (const BusValue& inner : value.inner) this->value(inner, depth + 1);
                break;
        }
    }

    std::vector<std::uint8_t> m_out;
    bool m_ok = true;
};

}  // namespace

// Takes any input, even an empty one; bytes left over after the answer is complete are ignored.
UdisksAnswer answerFromBytes(Bytes data) {
    return Reader(data).answer();
}

// Many inputs read as the same answer, because choices and counts are taken modulo; this gives one
// of them, not necessarily the bytes an answer was first read from.
std::optional<std::vector<std::uint8_t>> bytesOfAnswer(const UdisksAnswer& answer) {
    return Writer().answer(answer);
}

}  // namespace bf::fuzz
