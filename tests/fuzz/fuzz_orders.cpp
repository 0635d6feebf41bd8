// An orders file, read against a fixed table. The first byte chooses what the rest is: even,
// the file's bytes as they are (damaged headers, sums, lengths, cut short); odd, the values of
// the five orders (u32 each: the name order's length, then the name order, then the four
// others, the sorted orders standing in where the input ends), written as a valid file, so
// that the fuzzer reaches the checks of the values behind the sums. Orders that are taken must
// be orders of the table; in the odd case every order that is one must be taken, and as it was
// written.

#include "fuzz_orders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "index/name_collation.h"
#include "index/sort_orders.h"
#include "scratch_folder.h"

namespace bf::fuzz {
namespace {

constexpr std::uint32_t kEntries = 64;

FileIndex makeIndex() {
    static const char16_t* const names[] = {u"a", u"A", u"ä", u"b", u"", u"\xD800", u"a.txt"};
    FileIndex index;
    std::int64_t base = 0;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        if (i % 5 != 3) base = 16 + i;  // every fifth record an extension record
        TFileRecordInfo info;
        info.Size = (i * 7) % 3 == 0 ? 0 : (i * 11) % 4;
        info.Created = i % 2;
        info.Altered = (i * 13) % 3;
        info.Read = i % 4 == 0 ? 0x8000000000000000ull : 1;
        index.FileIDs.Add(names[(i * 3) % std::size(names)], kKindFile, 16 + i, base, 0, info);
    }
    const TFileIDs& table = index.FileIDs;
    TCardinalArray byName;
    SortByName(table, byName, NameCollator::forLocale("en"));
    MergeNameOrder(table, byName, index.NameOrder);
    SortBySize(table, index.SizeOrder);
    SortByCreated(table, index.CreatedOrder);
    SortByAltered(table, index.AlteredOrder);
    SortByRead(table, index.ReadOrder);
    return index;
}

std::array<TCardinalArray*, 5> ordersOf(FileIndex& index) {
    return {&index.NameOrder, &index.SizeOrder, &index.CreatedOrder, &index.AlteredOrder,
            &index.ReadOrder};
}

bool isPermutation(TCardinalArray order, std::uint32_t count) {
    std::sort(order.begin(), order.end());
    for (std::uint32_t k = 0; k < order.size(); ++k) {
        if (order[k] != k) return false;
    }
    return order.size() == count;
}

bool isNameOrder(const TCardinalArray& order) {
    return order.size() == ordersFuzzIndex().NameOrder.size() &&
           std::all_of(order.begin(), order.end(), [](std::uint32_t e) { return e < kEntries; });
}

// An index of the fixed table whose orders hold a value no read would give.
FileIndex untouched() {
    FileIndex index;
    index.FileIDs = ordersFuzzIndex().FileIDs;
    for (TCardinalArray* order : ordersOf(index)) order->assign(1, 0xFFFFFFFFu);
    return index;
}

// The orders from the input's values, each value as it is.
FileIndex fromValues(Bytes values) {
    FileIndex index = ordersFuzzIndex();
    std::size_t at = 0;
    const auto next = [&](std::uint32_t& value) {
        if (at + 4 > values.size()) return false;
        std::memcpy(&value, values.data() + at, 4);
        at += 4;
        return true;
    };
    std::uint32_t nameLength = 0;
    if (next(nameLength)) index.NameOrder.resize(nameLength % (2 * kEntries));
    for (TCardinalArray* order : ordersOf(index)) {
        for (std::uint32_t& value : *order) {
            if (!next(value)) return index;
        }
    }
    return index;
}

}  // namespace

const FileIndex& ordersFuzzIndex() {
    static const FileIndex index = makeIndex();
    return index;
}

CacheFileStamp ordersFuzzStamp() {
    CacheFileStamp stamp;
    stamp.file.fileBytes = 4096;
    stamp.file.modifiedNs = 1'700'000'000'000'000'000;
    stamp.file.adler = 0x12345678;
    stamp.count = kEntries;
    stamp.files = static_cast<std::uint32_t>(ordersFuzzIndex().NameOrder.size());
    stamp.bodyBytes = 86 * kEntries + 4;
    stamp.file.inode = 42;
    return stamp;
}

std::vector<std::uint8_t> ordersFileSeed() {
    const std::string file = (scratchFolder() / "seed.orders").string();
    const Status written =
        writeOrderFile(file, ordersFuzzStamp(), kOrdersFuzzCollation, ordersFuzzIndex());
    FUZZ_CHECK(written.ok(), "the seed's orders file is written");
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> seed{0};
    seed.insert(seed.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return seed;
}

std::vector<std::uint8_t> ordersValuesSeed() {
    FileIndex index = ordersFuzzIndex();
    std::vector<std::uint8_t> seed{1};
    const auto append = [&seed](std::uint32_t value) {
        seed.resize(seed.size() + 4);
        std::memcpy(seed.data() + seed.size() - 4, &value, 4);
    };
    append(static_cast<std::uint32_t>(index.NameOrder.size()));
    for (TCardinalArray* order : ordersOf(index)) {
        for (const std::uint32_t value : *order) append(value);
    }
    return seed;
}

std::size_t fuzzOrders(Bytes data) {
    if (data.empty()) return 0;
    const std::string file = (scratchFolder() / "input.orders").string();
    const bool values = (data[0] & 1) != 0;
    FileIndex written;
    if (values) {
        written = fromValues(data.subspan(1));
        const Status s = writeOrderFile(file, ordersFuzzStamp(), kOrdersFuzzCollation, written);
        FUZZ_CHECK(s.ok(), "an orders file is written");
    } else {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data() + 1),
                  static_cast<std::streamsize>(data.size() - 1));
        FUZZ_CHECK(out.good(), "the scratch file is written");
    }
    FileIndex index = untouched();
    const OrdersRead read = readOrderFile(file, ordersFuzzStamp(), kOrdersFuzzCollation, index);
    const auto orders = ordersOf(index);
    if (read.name) {
        FUZZ_CHECK(isNameOrder(index.NameOrder), "a name order taken has an entry per file");
    } else {
        FUZZ_CHECK(index.NameOrder.size() == 1 && index.NameOrder[0] == 0xFFFFFFFFu,
                   "a name order not taken is left alone");
    }
    for (std::size_t k = 1; k < orders.size(); ++k) {
        if (read.numeric) {
            FUZZ_CHECK(isPermutation(*orders[k], kEntries), "a numeric order taken is an order");
        } else {
            FUZZ_CHECK(orders[k]->size() == 1 && (*orders[k])[0] == 0xFFFFFFFFu,
                       "a numeric order not taken is left alone");
        }
    }
    if (values) {
        const auto sent = ordersOf(written);
        // A name order longer than the table has entries is no order of this table: such a
        // file is passed over whole, its numeric orders too.
        const bool numeric = written.NameOrder.size() <= kEntries &&
                             std::all_of(sent.begin() + 1, sent.end(), [](TCardinalArray* o) {
                                 return isPermutation(*o, kEntries);
                             });
        FUZZ_CHECK(read.numeric == numeric, "the numeric orders are taken when they are orders");
        FUZZ_CHECK(read.name == isNameOrder(written.NameOrder),
                   "the name order is taken when it has an entry per file");
        for (std::size_t k = 0; k < orders.size(); ++k) {
            if (k == 0 ? read.name : read.numeric)
                FUZZ_CHECK(*orders[k] == *sent[k], "an order is read back as it was written");
        }
    }
    return read.name || read.numeric ? kEntries : 0;
}

}  // namespace bf::fuzz
