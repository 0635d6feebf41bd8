/*
 * Asks udisks2 over sd-bus and copies the answers into the program's own types. A listing runs
 * from readManagedObjects through readObject to readProperties, which share one read position in
 * the message, so each must consume exactly its own part. openForBackup starts from such a listing
 * to find the object path, and openBlock then makes the call. The handler registered by watch()
 * sets a flag in Bus, which dispatch() hands over and clears. sd-bus reports failure as a negative
 * errno value, which callError and parseError put into words.
 */
#include "platform/udisks.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include "platform/block_devices.h"
#include "platform/udisks_reply.h"

namespace bf::platform {
namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2";
constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystemInterface = "org.freedesktop.UDisks2.Filesystem";
// onBlockSignal tells block devices from other objects by this prefix: ".../block_devices/sdb2"
// passes, a path under ".../drives/" does not.
constexpr std::string_view kBlockPathPrefix = "/org/freedesktop/UDisks2/block_devices/";

// OpenForBackup may wait while the user reads the password dialog; sd-bus's default of 25 s
// would give up under them.
constexpr std::uint64_t kInteractiveTimeoutUsec = 10ull * 60 * 1000 * 1000;

// Frees what sd-bus handed out when it goes out of scope.
struct BusError {
    sd_bus_error error{};  // what SD_BUS_ERROR_NULL spells as a C compound literal
    ~BusError() { sd_bus_error_free(&error); }
};
// Holds one reference to a message. Strings and descriptors read from it are borrowed, so they
// must be copied before this goes out of scope. Don't copy the struct: both copies would drop the
// same reference.
struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};

// The error of a failed call: the code tells the caller what udisks2 or polkit said, the
// message says it in words.
Error callError(int r, const sd_bus_error& error, const std::string& what) {
    const std::string name = error.name != nullptr ? error.name : "";
    // Without a message from the bus, the errno value in `r` supplies the text. A non-negative `r`
    // has none to give, so EIO stands in.
    const std::string detail =
        error.message != nullptr ? error.message : std::strerror(r < 0 ? -r : EIO);
    // The code for every name not listed below. openForBackup depends on this: it tries its second
    // method on kUdisksFailed alone, so giving another error its own code also takes it out of
    // that fallback.
    int code = kUdisksFailed;
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.Spawn.ServiceNotFound") {
        code = kUdisksNoService;
    } else if (name == "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed") {
        code = kUdisksDismissed;
    } else if (name == "org.freedesktop.UDisks2.Error.NotAuthorized" ||
               name == "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain" ||
               name == "org.freedesktop.DBus.Error.AccessDenied") {
        code = kUdisksNotAuthorized;
    }
    return Error{code, what + ": " + detail};
}

// For answers that arrived but could not be read. `r` must be the negative result of the read,
// since its sign is flipped for strerror.
Error parseError(int r, const std::string& what) {
    return Error{kUdisksFailed,
                 what + ": unexpected answer from udisks2 (" + std::strerror(-r) + ")"};
}

// A byte string property ("ay", NUL-terminated by udisks2) as text. One with a NUL before
// its end names no path that could be opened, and cut there it would name another: it is
// read as empty.
int readByteString(sd_bus_message* m, std::string& out) {
    const void* data = nullptr;
    std::size_t size = 0;
    const int r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r < 0) return r;
    // The array's length counts the closing NUL: "/dev/sdb2" arrives as 10 bytes and is kept as 9
    // characters once the loop below has trimmed it.
    out.assign(static_cast<const char*>(data), size);
    while (!out.empty() && out.back() == '\0') out.pop_back();
    if (out.find('\0') != std::string::npos) out.clear();
    return 0;
}

// "aay": a list of byte strings (mount points, links).
int readByteStrings(sd_bus_message* m, std::vector<std::string>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "ay");
    if (r < 0) return r;
    out.clear();
    while (true) {
        // The end has to be asked for before each read: readByteString answers 0 for every
        // non-negative result, so it cannot tell an exhausted list from an empty string.
        r = sd_bus_message_at_end(m, false);
        if (r < 0) return r;
        if (r > 0) break;
        std::string s;
        if ((r = readByteString(m, s)) < 0) return r;
        out.push_back(std::move(s));
    }
    return sd_bus_message_exit_container(m);
}

// Reads a variant holding `signature` with `read`, or skips the variant when it holds
// something else (a property of another type than expected is not ours to guess at).
template <typename Read>
int readVariant(sd_bus_message* m, const char* signature, Read read) {
    const int r = sd_bus_message_enter_container(m, 'v', signature);
    // -ENXIO means the variant holds another type. The position has not moved then, so the whole
    // variant can be skipped and the field keeps its default.
    if (r == -ENXIO) return sd_bus_message_skip(m, "v");
    if (r < 0) return r;
    // `read` must consume the entire value, or leaving the variant fails. On an error the
    // container stays open, which is fine because the callers give up the whole message.
    if (const int rr = read(); rr < 0) return rr;
    return sd_bus_message_exit_container(m);
}

int readString(sd_bus_message* m, std::string& out) {
    const char* s = nullptr;
    const int r = sd_bus_message_read(m, "s", &s);
    // `s` points into the message, so the text is copied while the message is still alive.
    if (r >= 0) out = s != nullptr ? s : "";
    return r;
}

// One interface's properties ("a{sv}") into `block`.
int readProperties(sd_bus_message* m, std::string_view interface, UdisksBlock& block) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Entering gives a positive value for an entry, 0 at the end of the array and a negative one
    // on error. The loop therefore ends on both of the last two, and the check after it separates
    // them.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* nameText = nullptr;
        if ((r = sd_bus_message_read(m, "s", &nameText)) < 0) return r;
        const std::string_view name = nameText != nullptr ? nameText : "";
        if (interface == kBlockInterface && name == "Device") {
            r = readVariant(m, "ay", [&] { return readByteString(m, block.kernelDevice); });
        } else if (interface == kBlockInterface && name == "PreferredDevice") {
            r = readVariant(m, "ay", [&] { return readByteString(m, block.device); });
        } else if (interface == kBlockInterface && name == "Size") {
            r = readVariant(m, "t", [&] { return sd_bus_message_read(m, "t", &block.size); });
        } else if (interface == kBlockInterface && name == "IdType") {
            r = readVariant(m, "s", [&] { return readString(m, block.idType); });
        } else if (interface == kBlockInterface && name == "IdLabel") {
            r = readVariant(m, "s", [&] { return readString(m, block.label); });
        } else if (interface == kFilesystemInterface && name == "MountPoints") {
            r = readVariant(m, "aay", [&] { return readByteStrings(m, block.mountPoints); });
        } else {
            // An unread value would make leaving the dictionary entry fail, so properties of no
            // interest are still stepped over.
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// One object ("oa{sa{sv}}" after its path): the block device it is, or nothing when it has
// no Block interface (drives, jobs, the manager).
int readObject(sd_bus_message* m, std::optional<UdisksBlock>& out) {
    const char* path = nullptr;
    int r = sd_bus_message_read(m, "o", &path);
    if (r < 0) return r;
    UdisksBlock block;
    block.objectPath = path != nullptr ? path : "";
    bool isBlock = false;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* interfaceText = nullptr;
        if ((r = sd_bus_message_read(m, "s", &interfaceText)) < 0) return r;
        const std::string_view interface = interfaceText != nullptr ? interfaceText : "";
        // The interfaces may come in either order. Filesystem properties are therefore stored
        // before it is known whether the object is a block device, and isBlock decides at the end
        // whether any of it is kept.
        if (interface == kBlockInterface || interface == kFilesystemInterface) {
            isBlock = isBlock || interface == kBlockInterface;
            block.hasFilesystem = block.hasFilesystem || interface == kFilesystemInterface;
            r = readProperties(m, interface, block);
        } else {
            r = sd_bus_message_skip(m, "a{sv}");
        }
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if (isBlock) {
        // Done after all properties are read, because PreferredDevice and Device may also come in
        // either order.
        if (block.device.empty()) block.device = block.kernelDevice;
        out = std::move(block);
    }
    return 0;
}

// The kernel's name of a device for sorting: "sdb2" for "/dev/sdb2".
std::string sortName(const UdisksBlock& block) {
    const std::string name = kernelName(block.kernelDevice);
    return name.empty() ? block.kernelDevice : name;
}

}  // namespace

Result<std::vector<UdisksBlock>> readManagedObjects(sd_bus_message* m, const std::string& what) {
    std::vector<UdisksBlock> blocks;
    int r = 0;
    if ((r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}")) < 0) {
        return parseError(r, what);
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        std::optional<UdisksBlock> block;
        // One unreadable object fails the whole list: the read position is lost with it, and a
        // shortened list would look like a complete one.
        if ((r = readObject(m, block)) < 0) return parseError(r, what);
        if ((r = sd_bus_message_exit_container(m)) < 0) return parseError(r, what);
        if (block) blocks.push_back(std::move(*block));
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return parseError(r, what);
    // Names are compared as plain text, so "sdb10" comes before "sdb2". Devices with equal names
    // keep the order of the answer.
    std::stable_sort(blocks.begin(), blocks.end(), [](const UdisksBlock& a, const UdisksBlock& b) {
        return sortName(a) < sortName(b);
    });
    return blocks;
}

struct UdisksClient::Bus {
    sd_bus* bus = nullptr;
    // One slot for each entry of kMatches in watch(), which indexes both arrays together, so they
    // must grow together.
    sd_bus_slot* slots[3] = {nullptr, nullptr, nullptr};
    // onBlockSignal writes here through a pointer that sd-bus keeps. Bus must stay at one address
    // while the slots live, which its unique_ptr ensures.
    bool changed = false;

    ~Bus() {
        // The slots go first, so that no handler is registered any more when the connection is
        // flushed and closed. Both calls accept null, as after a failed connect().
        for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }
};

UdisksClient::UdisksClient(std::unique_ptr<Bus> bus) : m_bus(std::move(bus)) {}
// Defined here because destroying m_bus needs the complete Bus, which the header only declares.
UdisksClient::~UdisksClient() = default;

Result<std::unique_ptr<UdisksClient>> UdisksClient::connect() {
    auto bus = std::make_unique<Bus>();
    if (const int r = sd_bus_open_system(&bus->bus); r < 0) {
        return Error{kUdisksNoService,
                     std::string("cannot reach the system bus: ") + std::strerror(-r)};
    }
    // A Ping answers whether udisks2 is there (starting it where the bus can), and nothing else.
    BusError error;
    Message reply;
    const int r = sd_bus_call_method(bus->bus, kService, kManagerPath, "org.freedesktop.DBus.Peer",
                                     "Ping", &error.error, &reply.m, "");
    if (r < 0) {
        Error e = callError(r, error.error, "udisks2 does not answer on the system bus");
        // Whatever code callError chose, a failed Ping means there is no service to work with,
        // even when the bus named another reason.
        e.code = kUdisksNoService;
        return e;
    }
    // The constructor is private, so std::make_unique cannot call it.
    return std::unique_ptr<UdisksClient>(new UdisksClient(std::move(bus)));
}

Result<std::vector<UdisksBlock>> UdisksClient::blockDevices() {
    const std::string what = "cannot list the block devices of udisks2";
    BusError error;
    Message reply;
    int r =
        sd_bus_call_method(m_bus->bus, kService, kManagerPath, "org.freedesktop.DBus.ObjectManager",
                           "GetManagedObjects", &error.error, &reply.m, "");
    if (r < 0) return callError(r, error.error, what);
    return readManagedObjects(reply.m, what);
}

Result<std::vector<std::string>> UdisksClient::mountPoints(const std::string& objectPath) {
    const std::string what = "cannot ask udisks2 where " + objectPath + " is mounted";
    BusError error;
    Message reply;
    int r = sd_bus_get_property(m_bus->bus, kService, objectPath.c_str(), kFilesystemInterface,
                                "MountPoints", &error.error, &reply.m, "aay");
    if (r < 0) return callError(r, error.error, what);
    std::vector<std::string> points;
    // sd_bus_get_property has already entered the variant, so the list is read directly and not
    // through readVariant.
    if ((r = readByteStrings(reply.m, points)) < 0) return parseError(r, what);
    return points;
}

Result<UniqueFd> UdisksClient::openForBackup(const std::string& device, bool allowInteraction) {
    const std::string what = "udisks2 did not open " + device;
    // udisks2 names its objects after the kernel's device; links (/dev/disk/by-label/...) are
    // resolved to it first.
    char resolved[PATH_MAX];
    const std::string kernelPath =
        ::realpath(device.c_str(), resolved) != nullptr ? std::string(resolved) : device;
    // Listed afresh for each open, so the mount points that choose the fallback below are current.
    Result<std::vector<UdisksBlock>> blocks = blockDevices();
    if (!blocks) return blocks.error();
    // The path is tried in two forms. "/dev/disk/by-label/Data" resolving to "/dev/sdb2" matches
    // kernelDevice, while a path that is itself the preferred name matches `device` as given, even
    // if realpath failed.
    const auto block = std::find_if(blocks->begin(), blocks->end(), [&](const UdisksBlock& b) {
        return b.kernelDevice == kernelPath || b.device == device;
    });
    if (block == blocks->end()) {
        return Error{kUdisksFailed, what + ": udisks2 does not manage that device"};
    }

    Result<UniqueFd> fd = openBlock(block->objectPath, "OpenForBackup", allowInteraction, what);
    // The backup descriptor is exclusive, and a mounted device is busy: a mounted volume is
    // read through an ordinary read-only descriptor, under the same polkit action.
    if (!fd && fd.error().code == kUdisksFailed && !block->mountPoints.empty()) {
        // A refusal or a dismissed dialog has its own code and does not get here, so the user is
        // not asked a second time after saying no.
        return openBlock(block->objectPath, "OpenDevice", allowInteraction, what);
    }
    return fd;
}

Result<UniqueFd> UdisksClient::openBlock(const std::string& objectPath, const char* method,
                                         bool allowInteraction, const std::string& what) {
    Message call;
    int r = sd_bus_message_new_method_call(m_bus->bus, &call.m, kService, objectPath.c_str(),
                                           kBlockInterface, method);
    // Each step runs only if the one before succeeded, so the first failure stays in `r` for the
    // single check below. Interaction is set twice: here as a flag of the message, and below as an
    // option of the udisks2 method.
    if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(call.m, allowInteraction);
    // OpenDevice takes the mode first; "r" is all this program ever asks for.
    if (r >= 0 && std::string_view(method) == "OpenDevice")
        r = sd_bus_message_append(call.m, "s", "r");
    if (r >= 0) {
        // One dictionary entry: key, type of the variant, value. The option is phrased as a
        // denial, so allowInteraction = true sends 0.
        r = sd_bus_message_append(call.m, "a{sv}", 1, "auth.no_user_interaction", "b",
                                  allowInteraction ? 0 : 1);
    }
    if (r < 0) return Error{kUdisksFailed, what + ": " + std::strerror(-r)};
    BusError error;
    Message reply;
    // A timeout of 0 selects sd-bus's default.
    r = sd_bus_call(m_bus->bus, call.m, allowInteraction ? kInteractiveTimeoutUsec : 0,
                    &error.error, &reply.m);
    if (r < 0) return callError(r, error.error, what);
    // The copy made below is numbered 3 or higher, so it cannot take the place of a closed
    // standard stream, and it is not passed on to programs started with exec.
    int fd = -1;
    if ((r = sd_bus_message_read(reply.m, "h", &fd)) < 0) return parseError(r, what);
    // The descriptor belongs to the message; ours is a copy that outlives it.
    UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!own.valid()) return systemError(errno, what);
    return own;
}

namespace {

// A signal about a block device (or its file system) sets the client's flag; the caller lists
// the devices again rather than patching its list from the signal's contents.
int onBlockSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* changed = static_cast<bool*>(userdata);
    const char* memberText = sd_bus_message_get_member(m);
    const std::string_view member = memberText != nullptr ? memberText : "";
    // The two kinds of signal name their object in different places. PropertiesChanged is sent by
    // the object itself, so the path is in the header and the interface is the first argument.
    // InterfacesAdded and InterfacesRemoved come from the manager and carry the path as first
    // argument.
    if (member == "PropertiesChanged") {
        const char* path = sd_bus_message_get_path(m);
        const char* interface = nullptr;
        if (path == nullptr || !std::string_view(path).starts_with(kBlockPathPrefix) ||
            sd_bus_message_read(m, "s", &interface) < 0 || interface == nullptr) {
            return 0;
        }
        if (std::string_view(interface) != kBlockInterface &&
            std::string_view(interface) != kFilesystemInterface) {
            return 0;
        }
    } else {
        const char* path = nullptr;
        if (sd_bus_message_read(m, "o", &path) < 0 || path == nullptr ||
            !std::string_view(path).starts_with(kBlockPathPrefix)) {
            return 0;
        }
    }
    *changed = true;
    // 0 leaves the message to other handlers as well. Unreadable or unrelated signals also end in
    // 0 and are simply passed over.
    return 0;
}

}  // namespace

Status UdisksClient::watch() {
    if (m_bus->slots[0] != nullptr) return {};
    struct Match {
        const char* path;
        const char* interface;
        const char* member;
    };
    // The null path matches every object, since each block device sends PropertiesChanged from its
    // own path; onBlockSignal does the narrowing.
    static constexpr Match kMatches[] = {
        {kManagerPath, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded"},
        {kManagerPath, "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved"},
        {nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged"},
    };
    for (std::size_t i = 0; i < std::size(kMatches); ++i) {
        const Match& match = kMatches[i];
        const int r =
            sd_bus_match_signal(m_bus->bus, &m_bus->slots[i], kService, match.path, match.interface,
                                match.member, onBlockSignal, &m_bus->changed);
        if (r < 0) {
            return Error{kUdisksFailed,
                         std::string("cannot listen to udisks2: ") + std::strerror(-r)};
        }
    }
    return {};
}

int UdisksClient::descriptor() const {
    // The descriptor stays the connection's own: callers may poll it but must not close it. A
    // negative value is an error.
    return sd_bus_get_fd(m_bus->bus);
}

Result<bool> UdisksClient::dispatch() {
    int r = 0;
    // Each round handles at most one message, so the loop goes on until nothing is left. Ten
    // signals in a row thus give a single true.
    while ((r = sd_bus_process(m_bus->bus, nullptr)) > 0) {
    }
    if (r < 0) {
        return Error{kUdisksFailed,
                     std::string("lost the connection to udisks2: ") + std::strerror(-r)};
    }
    return std::exchange(m_bus->changed, false);
}

Result<bool> UdisksClient::wait(std::chrono::milliseconds timeout) {
    Result<bool> pending = dispatch();
    // An error or a change already noted is returned without waiting.
    if (!pending || *pending) return pending;
    // A negative timeout becomes 0, since converted to unsigned it would be an enormous wait. 1500
    // ms gives 1500000 microseconds.
    const auto usec = static_cast<std::uint64_t>(std::max<std::int64_t>(0, timeout.count())) * 1000;
    // An interrupting system signal counts as waking up, not as a failure.
    if (const int r = sd_bus_wait(m_bus->bus, usec); r < 0 && r != -EINTR) {
        return Error{kUdisksFailed,
                     std::string("lost the connection to udisks2: ") + std::strerror(-r)};
    }
    // May be false before the timeout has passed: the wait ends on any message, including one that
    // onBlockSignal ignores.
    return dispatch();
}

}  // namespace bf::platform
