// udisks2's list of objects read off its reply: the answers are marshalled by sd-bus as the
// daemon's would be (udisks_answer.h), then read by readManagedObjects.

#include "platform/udisks_reply.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/udisks.h"
#include "udisks_answer.h"

namespace bf::platform {
namespace {

using testing::AnswerShape;
using testing::busBytes;
using testing::busByteString;
using testing::busByteStrings;
using testing::busDict;
using testing::BusObject;
using testing::BusProperty;
using testing::busString;
using testing::busStrings;
using testing::busUint32;
using testing::busUint64;
using testing::busVariant;
using testing::UdisksAnswer;
using testing::udisksBlockObject;
using testing::udisksDriveObject;

// Handed to the reader as the description of what was being done, and expected again at the start
// of its error messages.
const std::string kWhat = "cannot list the block devices of udisks2";
const std::string kBlockDevices = "/org/freedesktop/UDisks2/block_devices/";

// Writes the answer and reads it back in one step. A failure to write gets a message of its own
// that does not begin with kWhat, so it cannot pass for the reader's refusal of an answer.
Result<std::vector<UdisksBlock>> readAnswer(const UdisksAnswer& answer) {
    Result<testing::BusMessage> message = testing::buildAnswer(answer);
    if (!message) return Error{0, "the test cannot write its answer: " + message.error().message};
    // The reader borrows the message, which is released when this function returns; the blocks it
    // gives back are used after that.
    return readManagedObjects(message->get(), kWhat);
}

// The value stays at its default, since buildAnswer does not look at it for this shape.
UdisksAnswer objectList(std::vector<BusObject> objects) {
    return {AnswerShape::ObjectList, std::move(objects), {}};
}

// A block device with nothing but the Block properties given.
BusObject bareBlock(const std::string& name, std::vector<BusProperty> properties) {
    // The name goes into the object path as it is, so it must hold just what D-Bus allows there:
    // letters, digits and underscores.
    return {kBlockDevices + name, {{testing::kUdisksBlock, std::move(properties)}}};
}

void expectBlock(const UdisksBlock& got, const UdisksBlock& want) {
    // Adds the object path to each failure below, which tells the blocks of a list apart.
    SCOPED_TRACE(want.objectPath);
    EXPECT_EQ(got.objectPath, want.objectPath);
    EXPECT_EQ(got.device, want.device);
    EXPECT_EQ(got.kernelDevice, want.kernelDevice);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.idType, want.idType);
    EXPECT_EQ(got.label, want.label);
    EXPECT_EQ(got.hasFilesystem, want.hasFilesystem);
    EXPECT_EQ(got.mountPoints, want.mountPoints);
}

// Compares position by position, so the order of the blocks is part of what is expected.
void expectBlocks(const Result<std::vector<UdisksBlock>>& got,
                  const std::vector<UdisksBlock>& want) {
    // An ASSERT leaves this function only, not the test that called it. It keeps the lines below
    // from using a failed result, and the next one keeps the loop inside the list.
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) expectBlock((*got)[i], want[i]);
}

// The objects of a machine in udisks2's order, which is no order: its drive and the manager,
// which are no block devices, a whole disk without a file system, and partitions and a loop
// device with NTFS, ext4 and FAT, mounted once, twice or not at all.
TEST(UdisksReply, ReadsTheBlockDevicesOfAMachineInTheOrderOfTheirNames) {
    BusObject sdb1 = udisksBlockObject("sdb1", 500107862016, "ntfs", "Daten",
                                       {"/media/user/Daten", "/mnt/daten"});
    // Partition brings a Size property too, so this object has three interfaces with a property of
    // that name.
    sdb1.interfaces.push_back(
        {testing::kUdisksPartition, {{"Number", busUint32(1)}, {"Size", busUint64(500107862016)}}});
    // The manager has neither the path nor the interface of a block device and must not turn up in
    // the result.
    const BusObject manager{
        "/org/freedesktop/UDisks2/Manager",
        {{"org.freedesktop.UDisks2.Manager", {{"Version", busString("2.9.4")}}}}};
    // Given as sdb1, sda2, loop0, sda with the other two objects in between, so a reader that kept
    // the order of the message would fail. The label of loop0 starts with a two-byte UTF-8
    // character.
    const auto blocks = readAnswer(objectList({
        sdb1,
        manager,
        udisksBlockObject("sda2", 255550554112, "ext4", "", {"/"}),
        udisksDriveObject(500107862016),
        udisksBlockObject("loop0", 16777216, "ntfs", "\xc3\x84rger"),
        udisksBlockObject("sda", 256060514304, "", ""),
    }));
    // Sorted by name, where sda comes before sda2 because it is the beginning of it. Only sda has
    // no file system: it was made with an empty type and so has no Filesystem interface.
    expectBlocks(
        blocks,
        {
            {kBlockDevices + "loop0",
             "/dev/loop0",
             "/dev/loop0",
             16777216,
             "ntfs",
             "\xc3\x84rger",
             true,
             {}},
            {kBlockDevices + "sda", "/dev/sda", "/dev/sda", 256060514304, "", "", false, {}},
            {kBlockDevices + "sda2",
             "/dev/sda2",
             "/dev/sda2",
             255550554112,
             "ext4",
             "",
             true,
             {"/"}},
            {kBlockDevices + "sdb1",
             "/dev/sdb1",
             "/dev/sdb1",
             500107862016,
             "ntfs",
             "Daten",
             true,
             {"/media/user/Daten", "/mnt/daten"}},
        });
}

// Device is the kernel's name, PreferredDevice the one to show and open where udisks2 gives
// one (a device-mapper device by its /dev/mapper name); udisks2 ends both with a NUL.
TEST(UdisksReply, NamesADeviceByItsPreferredNameElseByItsDevice) {
    // The properties of one Block interface and the two names expected from them: device may come
    // from either property, kernelDevice comes from Device alone.
    struct Case {
        const char* what;
        std::vector<BusProperty> properties;
        std::string device;
        std::string kernelDevice;
    };
    // The byte counts are spelled out because a string made from a literal alone would end at its
    // first NUL. "/dev/sdb1" has 9 characters, so 12 takes in three NULs; "/dev/sd", a NUL, "b1"
    // and a NUL make 11. The NULs at the end are dropped, while one inside makes the reader pass
    // over the whole name and fall back to Device. Without a usable name the block is still
    // listed, with both names empty.
    const Case cases[] = {
        {"preferred",
         {{"Device", busByteString("/dev/dm-0")},
          {"PreferredDevice", busByteString("/dev/mapper/vg-data")}},
         "/dev/mapper/vg-data",
         "/dev/dm-0"},
        {"preferred first",
         {{"PreferredDevice", busByteString("/dev/mapper/vg-data")},
          {"Device", busByteString("/dev/dm-0")}},
         "/dev/mapper/vg-data",
         "/dev/dm-0"},
        {"no preferred", {{"Device", busByteString("/dev/sdb1")}}, "/dev/sdb1", "/dev/sdb1"},
        {"empty preferred",
         {{"Device", busByteString("/dev/sdb1")}, {"PreferredDevice", busBytes(std::string(1, 0))}},
         "/dev/sdb1",
         "/dev/sdb1"},
        {"no NUL", {{"Device", busBytes("/dev/sdb1")}}, "/dev/sdb1", "/dev/sdb1"},
        {"NULs",
         {{"Device", busBytes(std::string("/dev/sdb1\0\0\0", 12))}},
         "/dev/sdb1",
         "/dev/sdb1"},
        {"empty", {{"Device", busBytes("")}}, "", ""},
        // Cut at its NUL, it would name another device.
        {"NUL inside",
         {{"Device", busBytes(std::string("/dev/sdb1", 9))},
          {"PreferredDevice", busBytes(std::string("/dev/sd\0b1\0", 11))}},
         "/dev/sdb1",
         "/dev/sdb1"},
        {"no device", {{"IdType", busString("ntfs")}}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // udisks2 writes characters that an object path cannot hold as an underscore and their hex
        // code: '-' is 2d, so dm-0 becomes dm_2d0.
        const auto blocks = readAnswer(objectList({bareBlock("dm_2d0", c.properties)}));
        ASSERT_TRUE(blocks) << blocks.error().message;
        // Needed before front(), which must not be called on an empty list.
        ASSERT_EQ(blocks->size(), 1u);
        EXPECT_EQ(blocks->front().device, c.device);
        EXPECT_EQ(blocks->front().kernelDevice, c.kernelDevice);
    }
}

// A property of another type than udisks2 gives it is skipped, and the reader stays in step:
// the properties after it, and the next object, are read as they are.
TEST(UdisksReply, SkipsAPropertyOfAnotherTypeAndReadsTheOthers) {
    // Size, IdLabel, Device, Symlinks and Configuration come in types that the reader does not
    // take for them, some with containers inside that have to be skipped whole. IdType and
    // PreferredDevice come after them with their right types, so they are lost if the reader falls
    // out of step.
    BusObject odd = bareBlock(
        "sdc1", {
                    {"Size", busUint32(4096)},
                    {"IdLabel", busByteString("Daten")},
                    {"Device", busString("/dev/sdc1")},
                    {"Symlinks", busStrings({"/dev/disk/by-label/Daten"})},
                    {"Configuration", busDict({{"fstab", busVariant(busVariant(busString("")))}})},
                    {"IdType", busString("ntfs")},
                    {"PreferredDevice", busByteString("/dev/sdc1")},
                });
    // The interface alone makes hasFilesystem true, even though its mount points are of the wrong
    // type and come out empty.
    odd.interfaces.push_back(
        {testing::kUdisksFilesystem,
         {{"MountPoints", busStrings({"/mnt"})}, {"Size", busVariant(busUint64(1))}}});
    // A Size in a variant of its own is not unwrapped: 0 is expected and not 8192. The wrongly
    // typed IdType stands between it and the good properties that follow.
    BusObject nested = bareBlock("sdc2", {{"Size", busVariant(busUint64(8192))},
                                          {"IdType", busByteString("ntfs")},
                                          {"Device", busByteString("/dev/sdc2")},
                                          {"IdLabel", busString("Windows")}});
    // The well-formed object comes last, to show that the oddities before it do no harm beyond
    // their own object.
    const auto blocks = readAnswer(objectList({
        odd,
        nested,
        udisksBlockObject("sdd1", 1048576, "ntfs", "Backup", {"/media/backup"}),
    }));
    // Skipped properties leave their defaults, 0 or empty. sdc1 has its name from PreferredDevice
    // but no kernelDevice, because its Device was a string and not bytes.
    expectBlocks(
        blocks, {
                    {kBlockDevices + "sdc1", "/dev/sdc1", "", 0, "ntfs", "", true, {}},
                    {kBlockDevices + "sdc2", "/dev/sdc2", "/dev/sdc2", 0, "", "Windows", false, {}},
                    {kBlockDevices + "sdd1",
                     "/dev/sdd1",
                     "/dev/sdd1",
                     1048576,
                     "ntfs",
                     "Backup",
                     true,
                     {"/media/backup"}},
                });
}

TEST(UdisksReply, ListsWithoutBlockDevicesGiveNone) {
    // The path lies among the block devices, but without a Block interface the object is not one.
    const BusObject filesystemOnly{
        kBlockDevices + "sde1",
        {{testing::kUdisksFilesystem, {{"MountPoints", busByteStrings({"/mnt"})}}}}};
    // Interface names are compared with regard to case, so "block" is not "Block".
    const BusObject lowerCaseBlock{
        kBlockDevices + "sde2",
        {{"org.freedesktop.UDisks2.block", {{"Device", busByteString("/dev/sde2")}}}}};
    // No objects, one object that is no block device, and two that come close to being one. An
    // empty list is a valid answer and not an error.
    const std::vector<std::vector<BusObject>> lists = {
        {},
        {udisksDriveObject(500107862016)},
        {filesystemOnly, lowerCaseBlock},
    };
    for (const std::vector<BusObject>& objects : lists) {
        const auto blocks = readAnswer(objectList(objects));
        ASSERT_TRUE(blocks) << blocks.error().message;
        EXPECT_TRUE(blocks->empty()) << objects.size() << " objects";
    }
}

// Whatever is in it, an answer of another shape is an error that says what was being done.
TEST(UdisksReply, AnswersOfAnotherShapeFailWithAMessage) {
    const std::vector<BusObject> objects = {
        udisksBlockObject("sdb1", 500107862016, "ntfs", "Daten", {"/media/user/Daten"})};
    // The shape without objects shows that the type counts and not the content: an empty array of
    // string paths fails, while an empty object list is read as no devices. Among the single
    // values are a dictionary, a string that looks like a block device's path, and a variant.
    const UdisksAnswer answers[] = {
        {AnswerShape::PathsAsStrings, objects, {}},
        {AnswerShape::PropertiesAsStrings, objects, {}},
        {AnswerShape::NoInterfaceLevel, objects, {}},
        {AnswerShape::PathsAsStrings, {}, {}},
        {AnswerShape::OneValue, {}, busDict({{"Device", busByteString("/dev/sdb1")}})},
        {AnswerShape::OneValue, {}, busString("/org/freedesktop/UDisks2/block_devices/sdb1")},
        {AnswerShape::OneValue, {}, busVariant(busUint64(0))},
        {AnswerShape::NoBody, {}, {}},
    };
    for (const UdisksAnswer& answer : answers) {
        // Prints the position in AnswerShape, counted from 0, so 1 is PathsAsStrings and 5 is
        // NoBody. Cases that share a shape show the same number.
        SCOPED_TRACE(static_cast<int>(answer.shape));
        const auto blocks = readAnswer(answer);
        ASSERT_FALSE(blocks);
        EXPECT_EQ(blocks.error().code, kUdisksFailed);
        // The colon belongs to the check: the reader has to add a reason after what was being
        // done.
        EXPECT_TRUE(blocks.error().message.starts_with(kWhat + ": ")) << blocks.error().message;
    }
}

}  // namespace
}  // namespace bf::platform
