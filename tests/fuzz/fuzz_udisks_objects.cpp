// udisks2's list of objects, as the reader takes it off the system bus. Input: the choices that
// write an answer (udisks_answer_bytes.h), mostly of the right shape with properties of every
// type under udisks2's names and others, sometimes of another shape. The answer is marshalled by
// sd-bus into a real reply and read. An object list must be read whatever its properties hold,
// giving one block device for each object with the Block interface, under that object's path,
// in the order of the devices' kernel names; an answer of another shape must fail with a
// message that says what was being done.

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <systemd/sd-bus.h>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "platform/block_devices.h"
#include "platform/udisks_reply.h"
#include "udisks_answer.h"
#include "udisks_answer_bytes.h"

namespace bf::fuzz {
namespace {

using platform::UdisksBlock;
using platform::testing::AnswerShape;
using platform::testing::BusInterface;
using platform::testing::BusObject;
using platform::testing::UdisksAnswer;

const std::string kWhat = "cannot list the block devices of udisks2";

bool hasInterface(const BusObject& object, const char* name) {
    return std::any_of(object.interfaces.begin(), object.interfaces.end(),
                       [&](const BusInterface& interface) { return interface.name == name; });
}

// What the reader promises to sort by: the kernel's name of Device, or Device itself where it
// lies outside /dev.
std::string orderName(const UdisksBlock& block) {
    const std::string name = platform::kernelName(block.kernelDevice);
    return name.empty() ? block.kernelDevice : name;
}

bool holdsNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

void checkBlocks(const UdisksAnswer& answer, const std::vector<UdisksBlock>& blocks) {
    // Each object with a Block interface, once, whatever else it has; nothing else.
    std::vector<std::pair<std::string, bool>> expected;
    for (const BusObject& object : answer.objects) {
        if (hasInterface(object, platform::testing::kUdisksBlock)) {
            expected.emplace_back(object.path,
                                  hasInterface(object, platform::testing::kUdisksFilesystem));
        }
    }
    std::vector<std::pair<std::string, bool>> got;
    for (const UdisksBlock& block : blocks) got.emplace_back(block.objectPath, block.hasFilesystem);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    FUZZ_CHECK(got == expected,
               "one block device for each object with a Block interface, its own path, and its "
               "file system where the object has one");

    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const UdisksBlock& block = blocks[i];
        FUZZ_CHECK(sd_bus_object_path_is_valid(block.objectPath.c_str()) > 0,
                   "a block device's object path is a valid one");
        FUZZ_CHECK(!holdsNul(block.device) && !holdsNul(block.kernelDevice),
                   "a device's path holds no NUL");
        FUZZ_CHECK(block.kernelDevice.empty() || !block.device.empty(),
                   "a device without a PreferredDevice is named by its Device");
        FUZZ_CHECK(block.mountPoints.empty() || block.hasFilesystem,
                   "only a file system has mount points");
        for (const std::string& point : block.mountPoints) {
            FUZZ_CHECK(!holdsNul(point), "a mount point holds no NUL");
        }
        if (i > 0) {
            FUZZ_CHECK(orderName(blocks[i - 1]) <= orderName(block),
                       "the block devices come in the order of their kernel names");
        }
    }
}

}  // namespace

std::size_t fuzzUdisksObjects(Bytes data) {
    const UdisksAnswer answer = answerFromBytes(data);
    const Result<platform::testing::BusMessage> message = platform::testing::buildAnswer(answer);
    if (!message) std::fprintf(stderr, "%s\n", message.error().message.c_str());
    FUZZ_CHECK(message, "every answer the input describes can be written");

    const Result<std::vector<UdisksBlock>> blocks =
        platform::readManagedObjects(message->get(), kWhat);
    if (answer.shape == AnswerShape::ObjectList) {
        if (!blocks) std::fprintf(stderr, "%s\n", blocks.error().message.c_str());
        FUZZ_CHECK(blocks, "an object list is read whatever its properties hold");
    } else {
        FUZZ_CHECK(!blocks, "an answer of another shape fails");
    }
    if (!blocks) {
        FUZZ_CHECK(blocks.error().message.starts_with(kWhat + ": "),
                   "the message of a failure says what was being done");
        FUZZ_CHECK(blocks.error().code == platform::kUdisksFailed,
                   "an unreadable answer fails as udisks2 failing");
        return 0;
    }
    checkBlocks(answer, *blocks);
    return blocks->size();
}

}  // namespace bf::fuzz
