/*
 * Turns a described answer into a real D-Bus message that a reader can walk from its start. The
 * bus... functions fill plain value trees, and buildAnswer has a Writer append such a tree to a
 * method reply as nested containers. The signature given when a container is opened must agree
 * with what is then written into it, so the layout strings and the writing code have to change
 * together. The reply is made from a sealed call, filled, sealed and rewound, in that order. Its
 * messages hang on one process-wide bus, and a failure comes back as an Error with a positive
 * errno.
 */
#include "udisks_answer.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace bf::platform::testing {
namespace {

// Shared by the Drive property of the block objects and by the drive object itself, so that the
// reference leads to an object in the list.
constexpr const char* kDrivePath = "/org/freedesktop/UDisks2/drives/Samsung_SSD_870_S6PNNS0T";

// sd-bus makes messages only for a bus that has been started. This one is started on one end of
// a socket pair whose other end nobody reads: it never gets past its greeting, and the messages
// made for it are never sent. One per process, made when first needed.
class OfflineBus {
public:
    OfflineBus() {
        int fds[2];
        // With non-blocking ends, a write or read returns at once although nobody serves the other
        // end.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) < 0) {
            m_error = errno;
            return;
        }
        // Stays open as long as the bus does: with this end closed, what sd-bus writes as its
        // greeting would meet a broken pipe.
        m_peer = fds[1];
        int r = sd_bus_new(&m_bus);
        // When sd_bus_set_fd refuses the descriptor, the bus has not taken it over, so it is
        // closed here; once accepted, it goes away with the bus.
        if (r >= 0 && (r = sd_bus_set_fd(m_bus, fds[0], fds[0])) < 0) ::close(fds[0]);
        if (r >= 0) r = sd_bus_start(m_bus);
        // sd-bus returns negative errno values; m_error keeps them positive, like the errno of
        // socketpair above.
        if (r < 0) m_error = -r;
    }
    ~OfflineBus() {
        // After a failed socketpair m_bus is still null, which sd_bus_unref accepts.
        sd_bus_unref(m_bus);
        if (m_peer >= 0) ::close(m_peer);
    }
    OfflineBus(const OfflineBus&) = delete;
    OfflineBus& operator=(const OfflineBus&) = delete;

    // Null after a failed setup even if a bus object exists, so a bus that was not started is not
    // handed out.
    sd_bus* bus() const { return m_error == 0 ? m_bus : nullptr; }
    int error() const { return m_error; }

private:
    sd_bus* m_bus = nullptr;
    int m_peer = -1;
    int m_error = 0;
};

// The static is built on the first call and then kept, and so is a failed setup: it is not tried
// again in the same process.
OfflineBus& offlineBus() {
    static OfflineBus bus;
    return bus;
}

// sd-bus wants the signature of a variant's content before the content is written, so this has to
// name just what Writer::value appends for the same type. A Variant gives "v" whatever it holds;
// its inner signature is asked for when the inner variant is opened.
std::string signatureOf(const BusValue& value) {
    switch (value.type) {
        case BusValue::Type::String:
            return "s";
        case BusValue::Type::ObjectPath:
            return "o";
        case BusValue::Type::Uint64:
            return "t";
        case BusValue::Type::Uint32:
            return "u";
        case BusValue::Type::Int32:
            return "i";
        case BusValue::Type::Boolean:
            return "b";
        case BusValue::Type::Double:
            return "d";
        case BusValue::Type::Bytes:
            return "ay";
        case BusValue::Type::ByteStrings:
            return "aay";
        case BusValue::Type::Strings:
            return "as";
        case BusValue::Type::Dict:
            return "a{sv}";
        case BusValue::Type::Variant:
            return "v";
    }
    return "s";
}

// Writes into one message and stops at the first call that sd-bus refuses: every container
// opened before it is then left open, and the message is never sealed or read.
class Writer {
public:
    // The message is borrowed: its owner must outlive the Writer and release it.
    explicit Writer(sd_bus_message* m) : m_m(m) {}

    bool failed() const { return m_r < 0; }
    // Meaningful only once failed() is true. The negative errno in m_r is turned round to give the
    // positive code.
    Error error() const {
        return Error{-m_r, "cannot write " + m_part + " into the answer: " + std::strerror(-m_r)};
    }

    void open(char type, const char* contents) {
        if (!failed()) check(sd_bus_message_open_container(m_m, type, contents), contents);
    }
    void close() {
        if (!failed()) check(sd_bus_message_close_container(m_m), "the end of a container");
    }
    void text(char type, const std::string& text) {
        if (failed()) return;
        // sd-bus takes strings as C strings: one holding a NUL would be cut short unseen.
        if (text.find('\0') != std::string::npos) {
            check(-EINVAL, "a string holding a NUL");
            return;
        }
        // sd-bus checks the text against the type here, such as UTF-8 for 's' and the path syntax
        // for 'o'. The quoted text then names the refused part in the error.
        check(sd_bus_message_append_basic(m_m, type, text.c_str()), "\"" + text + "\"");
    }
    template <typename T>
    void number(char type, T value) {
        // sd-bus reads the value through the pointer, with the width it expects for the type
        // letter, so T must fit: 64 bits for 't', 32 for 'u' and 'i', an int for 'b', a double for
        // 'd'.
        if (!failed()) check(sd_bus_message_append_basic(m_m, type, &value), "a number");
    }
    void bytes(const std::string& bytes) {
        if (!failed()) {
            // Appends the array with its length in one call, container included, so NULs inside
            // are kept and an empty string gives an empty "ay".
            check(sd_bus_message_append_array(m_m, 'y', bytes.data(), bytes.size()),
                  "a byte string");
        }
    }

    void value(const BusValue& value);
    void variant(const BusValue& value) {
        // The temporary signature string lives until open returns, which is as long as its pointer
        // is needed.
        open('v', signatureOf(value).c_str());
        this->value(value);
        close();
    }
    void properties(const std::vector<BusProperty>& properties, bool asStrings);
    void objects(const std::vector<BusObject>& objects, AnswerShape shape);

private:
    void check(int r, const std::string& part) {
        // Success changes nothing, so m_r stays 0 until a call fails and the other methods then do
        // nothing more.
        if (r < 0) {
            m_r = r;
            m_part = part;
        }
    }

    sd_bus_message* m_m;
    int m_r = 0;
    std::string m_part;
};

void Writer::value(const BusValue& value) {
    switch (value.type) {
        case BusValue::Type::String:
            text('s', value.text);
            break;
        case BusValue::Type::ObjectPath:
            text('o', value.text);
            break;
        case BusValue::Type::Uint64:
            number('t', value.number);
            break;
        case BusValue::Type::Uint32:
            // Keeps the low 32 bits: a number of 0x100000001 is written as 1.
            number('u', static_cast<std::uint32_t>(value.number));
            break;
        case BusValue::Type::Int32:
            // The low 32 bits are read as a signed number, so 0xFFFFFFFF is written as -1.
            number('i', static_cast<std::int32_t>(value.number));
            break;
        case BusValue::Type::Boolean:
            // Only the lowest bit counts, which keeps the value to the 0 or 1 that D-Bus allows: 3
            // is written as true, 2 as false.
            number('b', static_cast<int>(value.number & 1));
            break;
        case BusValue::Type::Double: {
            double d = 0;
            static_assert(sizeof d == sizeof value.number);
            // Copies the bits and does not convert the number: 0x3FF0000000000000 is written as
            // 1.0.
            std::memcpy(&d, &value.number, sizeof d);
            number('d', d);
            break;
        }
        case BusValue::Type::Bytes:
            bytes(value.text);
            break;
        case BusValue::Type::ByteStrings:
            // The array is opened and closed even without texts, so an empty list still has its
            // type "aay" in the message.
            open('a', "ay");
            for (const std::string& t : value.texts) bytes(t);
            close();
            break;
        case BusValue::Type::Strings:
            open('a', "s");
            for (const std::string& t : value.texts) text('s', t);
            close();
            break;
        case BusValue::Type::Dict:
            properties(value.entries, false);
            break;
        case BusValue::Type::Variant:
            // The inner value sits in a vector, which could hold none or several; a D-Bus variant
            // holds exactly one, so other counts are refused before anything is opened.
            if (value.inner.size() != 1) {
                check(-EINVAL, "a variant that does not hold one value");
                break;
            }
            // Recurses through value(), so variants nest as deep as they are described. A property
            // holding busVariant(busUint64(1)) comes out as a variant "v" that holds a variant
            // "t", since properties() adds the outer one.
            variant(value.inner.front());
            break;
    }
}

// Writes a dictionary of names and values, used both for an interface's properties and for a Dict
// value. Entries keep the order of the vector, and duplicate names are written as they come.
void Writer::properties(const std::vector<BusProperty>& properties, bool asStrings) {
    open('a', asStrings ? "{ss}" : "{sv}");
    for (const BusProperty& property : properties) {
        open('e', asStrings ? "ss" : "sv");
        text('s', property.name);
        if (!asStrings) {
            variant(property.value);
        } else {
            // Without variants there is no room for other types: a Size or Drive becomes an empty
            // string, and the name stays.
            text('s', property.value.type == BusValue::Type::String ? property.value.text : "");
        }
        close();
    }
    close();
}

// Writes the object list in the layout of the shape. The shapes differ in the signature of one
// entry, and the nested containers below must follow that signature level by level, or sd-bus
// refuses them.
void Writer::objects(const std::vector<BusObject>& objects, AnswerShape shape) {
    const char* entry = "oa{sa{sv}}";
    if (shape == AnswerShape::PathsAsStrings) entry = "sa{sa{sv}}";
    if (shape == AnswerShape::PropertiesAsStrings) entry = "oa{sa{ss}}";
    if (shape == AnswerShape::NoInterfaceLevel) entry = "oa{sv}";
    // An array of dictionary entries has braces in its content signature, while opening one entry
    // takes the same signature without them: "{oa{sa{sv}}}" here, "oa{sa{sv}}" in the loop.
    open('a', ("{" + std::string(entry) + "}").c_str());
    for (const BusObject& object : objects) {
        open('e', entry);
        // The first letter of the entry is the type of the path, 'o' or 's', so the text is
        // written as the signature announces it.
        text(entry[0], object.path);
        if (shape == AnswerShape::NoInterfaceLevel) {
            open('a', "{sv}");
            for (const BusInterface& interface : object.interfaces) {
                open('e', "sv");
                text('s', interface.name);
                // The interface name takes the place of a property name here, and its properties
                // become the value, wrapped in a variant.
                open('v', "a{sv}");
                properties(interface.properties, false);
                close();
                close();
            }
            close();
        } else {
            const bool asStrings = shape == AnswerShape::PropertiesAsStrings;
            open('a', asStrings ? "{sa{ss}}" : "{sa{sv}}");
            for (const BusInterface& interface : object.interfaces) {
                open('e', asStrings ? "sa{ss}" : "sa{sv}");
                text('s', interface.name);
                properties(interface.properties, asStrings);
                close();
            }
            close();
        }
        close();
    }
    close();
}

// Takes the negative errno of an sd-bus call and returns it as a positive code with its text.
Error busError(int r, const std::string& what) {
    return Error{-r, what + ": " + std::strerror(-r)};
}

}  // namespace

BusValue busString(std::string text) {
    BusValue v;
    v.type = BusValue::Type::String;
    v.text = std::move(text);
    return v;
}

BusValue busObjectPath(std::string path) {
    BusValue v;
    v.type = BusValue::Type::ObjectPath;
    v.text = std::move(path);
    return v;
}

BusValue busUint64(std::uint64_t number) {
    BusValue v;
    v.type = BusValue::Type::Uint64;
    v.number = number;
    return v;
}

BusValue busUint32(std::uint32_t number) {
    BusValue v;
    v.type = BusValue::Type::Uint32;
    v.number = number;
    return v;
}

BusValue busBoolean(bool value) {
    BusValue v;
    v.type = BusValue::Type::Boolean;
    v.number = value ? 1 : 0;
    return v;
}

BusValue busBytes(std::string bytes) {
    BusValue v;
    v.type = BusValue::Type::Bytes;
    v.text = std::move(bytes);
    return v;
}

BusValue busByteString(const std::string& text) {
    // The NUL is counted in the length: "/dev/sda" goes out as 9 bytes.
    return busBytes(text + '\0');
}

BusValue busByteStrings(const std::vector<std::string>& texts) {
    BusValue v;
    v.type = BusValue::Type::ByteStrings;
    for (const std::string& text : texts) v.texts.push_back(text + '\0');
    return v;
}

BusValue busStrings(std::vector<std::string> texts) {
    BusValue v;
    v.type = BusValue::Type::Strings;
    v.texts = std::move(texts);
    return v;
}

BusValue busDict(std::vector<BusProperty> entries) {
    BusValue v;
    v.type = BusValue::Type::Dict;
    v.entries = std::move(entries);
    return v;
}

BusValue busVariant(BusValue inner) {
    BusValue v;
    v.type = BusValue::Type::Variant;
    // Exactly one inner value, as Writer::value demands of a variant.
    v.inner.push_back(std::move(inner));
    return v;
}

// An empty idType stands for a device without a file system: IdUsage and IdVersion are then empty,
// the Filesystem interface is left out, and mountPoints goes unused.
BusObject udisksBlockObject(const std::string& name, std::uint64_t size, const std::string& idType,
                            const std::string& label, const std::vector<std::string>& mountPoints) {
    std::vector<std::string> links = {"/dev/disk/by-path/pci-0000:00:17.0-ata-2-" + name};
    if (!label.empty()) links.push_back("/dev/disk/by-label/" + label);
    BusObject object{"/org/freedesktop/UDisks2/block_devices/" + name, {}};
    // IdUsage and IdVersion follow from idType: "ntfs" gives "filesystem" and "3.1", "ext4" gives
    // "filesystem" and an empty version. DeviceNumber and Drive are the same for every name, so
    // they do not tell two blocks apart.
    object.interfaces.push_back({kUdisksBlock,
                                 {
                                     {"Device", busByteString("/dev/" + name)},
                                     {"PreferredDevice", busByteString("/dev/" + name)},
                                     {"Symlinks", busByteStrings(links)},
                                     {"DeviceNumber", busUint64(2065)},
                                     {"Size", busUint64(size)},
                                     {"ReadOnly", busBoolean(false)},
                                     {"Drive", busObjectPath(kDrivePath)},
                                     {"IdUsage", busString(idType.empty() ? "" : "filesystem")},
                                     {"IdType", busString(idType)},
                                     {"IdVersion", busString(idType == "ntfs" ? "3.1" : "")},
                                     {"IdLabel", busString(label)},
                                     {"IdUUID", busString("")},
                                     {"HintSystem", busBoolean(true)},
                                 }});
    if (!idType.empty()) {
        object.interfaces.push_back({kUdisksFilesystem,
                                     {
                                         {"MountPoints", busByteStrings(mountPoints)},
                                         {"Size", busUint64(size)},
                                     }});
    }
    return object;
}

BusObject udisksDriveObject(std::uint64_t size) {
    // The empty list and the empty dictionary at the end put containers without entries into the
    // message, which a reader has to step over as well.
    return {kDrivePath,
            {{"org.freedesktop.UDisks2.Drive",
              {
                  {"Vendor", busString("")},
                  {"Model", busString("Samsung SSD 870")},
                  {"Size", busUint64(size)},
                  {"Removable", busBoolean(false)},
                  {"MediaCompatibility", busStrings({})},
                  {"Configuration", busDict({})},
              }}}};
}

void MessageUnref::operator()(sd_bus_message* m) const {
    sd_bus_message_unref(m);
}

Result<BusMessage> buildAnswer(const UdisksAnswer& answer) {
    sd_bus* bus = offlineBus().bus();
    // busError expects a negative errno, so the stored positive one is negated: 24 goes in as -24
    // and comes out as code 24.
    if (bus == nullptr) return busError(-offlineBus().error(), "cannot start a bus for answers");

    // The answer is the reply to a GetManagedObjects call, as it is on the system bus.
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(
        bus, &raw, "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2",
        "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    // Takes ownership before r is checked, so that the early returns below release the message
    // too.
    const BusMessage call(raw);
    // sd-bus makes a reply only to a sealed call. Sealing gives the call the serial number 1,
    // which the reply then refers to.
    if (r < 0 || (r = sd_bus_message_seal(call.get(), 1, 0)) < 0) {
        return busError(r, "cannot make the GetManagedObjects call");
    }
    // Cleared so that a failure of the next call leaves reply empty; otherwise it would own the
    // call's message a second time.
    raw = nullptr;
    r = sd_bus_message_new_method_return(call.get(), &raw);
    BusMessage reply(raw);
    if (r < 0) return busError(r, "cannot make the answer");

    Writer writer(reply.get());
    switch (answer.shape) {
        case AnswerShape::OneValue:
            writer.value(answer.value);
            break;
        case AnswerShape::NoBody:
            break;
        // The remaining shapes all describe objects; objects() picks the layout.
        default:
            writer.objects(answer.objects, answer.shape);
            break;
    }
    // Must come before sealing, since a failed Writer may have left containers open. Returning
    // releases the half-written reply.
    if (writer.failed()) return writer.error();
    if ((r = sd_bus_message_seal(reply.get(), 2, 0)) < 0) {
        return busError(r, "cannot seal the answer");
    }
    // Sealing makes the message readable; rewinding with true goes back to the very start, outside
    // all containers.
    if ((r = sd_bus_message_rewind(reply.get(), true)) < 0) {
        return busError(r, "cannot go back to the start of the answer");
    }
    return reply;
}

}  // namespace bf::platform::testing
