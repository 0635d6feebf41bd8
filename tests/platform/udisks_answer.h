#pragma once

// Answers of udisks2's ObjectManager.GetManagedObjects written by the tests and the fuzz
// target: objects, their interfaces and their properties described as values, then marshalled
// by sd-bus into a sealed message that the reader takes as it takes the daemon's reply. The
// message is real (sd-bus checks every type and string as it writes it); only the bus it was
// made for never carries it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

struct sd_bus_message;

namespace bf::platform::testing {

struct BusProperty;

// One D-Bus value of the types a property may hold.
struct BusValue {
    enum class Type : std::uint8_t {
        String,       // "s"
        ObjectPath,   // "o"
        Uint64,       // "t"
        Uint32,       // "u"
        Int32,        // "i"
        Boolean,      // "b"
        Double,       // "d", written from the bits in `number`
        Bytes,        // "ay"
        ByteStrings,  // "aay"
        Strings,      // "as"
        Dict,         // "a{sv}"
        Variant,      // "v"
    };
    Type type = Type::String;
    std::string text;                  // String, ObjectPath; Bytes: any bytes, NULs too
    std::uint64_t number = 0;          // Uint64, Uint32, Int32, Boolean, Double
    std::vector<std::string> texts;    // ByteStrings (any bytes), Strings
    std::vector<BusProperty> entries;  // Dict
    std::vector<BusValue> inner;       // Variant: the one value it holds

    bool operator==(const BusValue&) const = default;
};
inline constexpr int kBusValueTypes = static_cast<int>(BusValue::Type::Variant) + 1;

struct BusProperty {
    std::string name;
    BusValue value;
    bool operator==(const BusProperty&) const = default;
};

struct BusInterface {
    std::string name;
    std::vector<BusProperty> properties;
    bool operator==(const BusInterface&) const = default;
};

struct BusObject {
    std::string path;
    std::vector<BusInterface> interfaces;
    bool operator==(const BusObject&) const = default;
};

// How the body of the answer is laid out: udisks2's object list, or a shape that is not one.
enum class AnswerShape : std::uint8_t {
    ObjectList,           // a{oa{sa{sv}}}
    PathsAsStrings,       // a{sa{sa{sv}}}: each object's path as a plain string
    PropertiesAsStrings,  // a{oa{sa{ss}}}: each property's value as a string
    NoInterfaceLevel,     // a{oa{sv}}: each interface's properties as a variant "a{sv}"
    OneValue,             // `value` alone, of its own type
    NoBody,               // nothing at all
};
inline constexpr int kAnswerShapes = static_cast<int>(AnswerShape::NoBody) + 1;

struct UdisksAnswer {
    AnswerShape shape = AnswerShape::ObjectList;
    std::vector<BusObject> objects;  // all but OneValue and NoBody
    BusValue value;                  // OneValue
    bool operator==(const UdisksAnswer&) const = default;
};

BusValue busString(std::string text);
BusValue busObjectPath(std::string path);
BusValue busUint64(std::uint64_t number);
BusValue busUint32(std::uint32_t number);
BusValue busBoolean(bool value);
// "ay" holding `bytes` as they are.
BusValue busBytes(std::string bytes);
// "ay" holding a text and the NUL that udisks2 ends its byte strings with.
BusValue busByteString(const std::string& text);
// "aay" of texts, each ended with a NUL.
BusValue busByteStrings(const std::vector<std::string>& texts);
BusValue busStrings(std::vector<std::string> texts);
BusValue busDict(std::vector<BusProperty> entries);
BusValue busVariant(BusValue inner);

inline constexpr const char* kUdisksBlock = "org.freedesktop.UDisks2.Block";
inline constexpr const char* kUdisksFilesystem = "org.freedesktop.UDisks2.Filesystem";
inline constexpr const char* kUdisksPartition = "org.freedesktop.UDisks2.Partition";

// A block device as udisks2 describes it, named by its kernel name ("sdb1"): Block with
// Device, PreferredDevice, Symlinks, Size, IdUsage, IdType, IdLabel, ReadOnly and Drive; with
// a file system type, also Filesystem with its mount points and Size.
BusObject udisksBlockObject(const std::string& name, std::uint64_t size, const std::string& idType,
                            const std::string& label,
                            const std::vector<std::string>& mountPoints = {});
// The drive that the block devices above lie on (org.freedesktop.UDisks2.Drive): an object
// without a Block interface.
BusObject udisksDriveObject(std::uint64_t size);

struct MessageUnref {
    void operator()(sd_bus_message* m) const;
};
using BusMessage = std::unique_ptr<sd_bus_message, MessageUnref>;

// The answer as a sealed message, to be read from its start. Fails where sd-bus refuses a part
// of it (a string that is not UTF-8, an object path that is not one), naming the part.
Result<BusMessage> buildAnswer(const UdisksAnswer& answer);

}  // namespace bf::platform::testing
