// The helpers that map a large array's memory ahead of its fill: how far they go, that they
// never change what the owner writes, and that they are stopped before the memory is freed or
// the values move (growth, destruction, assignment), whatever they are doing at the time.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/large_array.h"
#include "platform/prefault.h"

namespace bf::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool kernelPopulates() {
    void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const bool ok = p != MAP_FAILED && ::madvise(p, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
    if (p != MAP_FAILED) ::munmap(p, 4096);
    return ok;
}

// Bytes of [base, base + bytes) that are mapped in.
std::size_t residentBytes(const void* base, std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((bytes + page - 1) / page);
    if (::mincore(const_cast<void*>(base), bytes, in.data()) != 0) return 0;
    std::size_t resident = 0;
    for (unsigned char c : in) resident += (c & 1) * page;
    return resident;
}

std::byte patternAt(std::size_t i) {
    return static_cast<std::byte>((i * 131 + i / 4096) & 0xFF);
}

void appendPattern(LargeArray<std::byte>& array, std::size_t bytes) {
    std::vector<std::byte> block(64 * 1024);
    while (bytes > 0) {
        const std::size_t n = std::min(bytes, block.size());
        for (std::size_t i = 0; i < n; ++i) block[i] = patternAt(array.size() + i);
        array.append(block.data(), n);
        bytes -= n;
    }
}

bool holdsPattern(const LargeArray<std::byte>& array) {
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (array[i] != patternAt(i)) return false;
    }
    return true;
}

TEST(Prefaulter, MapsALeadAheadOfTheFillAndNoFurther) {
    if (!kernelPopulates()) GTEST_SKIP() << "the kernel has no MADV_POPULATE_WRITE";
    // Steps end on 2 MiB boundaries, and a huge page is mapped whole: two steps of slack.
    const std::size_t slack = 2 * Prefaulter::kStep;
    LargeArray<std::byte> array;
    array.reserve(96 * kMiB);
    array.prefault(8 * kMiB);
    ASSERT_NE(array.prefaulter(), nullptr);
    std::size_t populated = array.prefaulter()->waitIdle();
    EXPECT_GE(populated, 8 * kMiB);
    EXPECT_LE(populated, 8 * kMiB + slack);
    EXPECT_GE(residentBytes(array.data(), 96 * kMiB), 8 * kMiB);
    EXPECT_LE(residentBytes(array.data(), 96 * kMiB), 8 * kMiB + slack);

    appendPattern(array, 30 * kMiB);
    populated = array.prefaulter()->waitIdle();
    EXPECT_GE(populated, 38 * kMiB - Prefaulter::kStep);  // woken once a step is filled
    EXPECT_LE(populated, 38 * kMiB + slack);
    EXPECT_LE(residentBytes(array.data(), 96 * kMiB), 38 * kMiB + slack);

    // A fill that ends close to the end takes the helpers to the end and no further.
    appendPattern(array, 60 * kMiB);
    EXPECT_EQ(array.prefaulter()->waitIdle(), 96 * kMiB);
    EXPECT_TRUE(holdsPattern(array));
}

TEST(Prefaulter, NeverChangesWhatTheOwnerWritesMeanwhile) {
    // The owner writes right behind and inside the stretch being mapped, for several rounds of
    // fresh memory; every byte must read back as written.
    for (std::size_t lead : {std::size_t{0}, 4 * kMiB, 512 * kMiB}) {
        LargeArray<std::byte> array;
        array.reserve(64 * kMiB);
        array.prefault(lead);
        appendPattern(array, 64 * kMiB);
        EXPECT_TRUE(holdsPattern(array)) << "lead " << lead;
    }
}

TEST(Prefaulter, StopEndsTheHelpersBeforeTheMemoryIsReused) {
    // Stopped at once while populating a large block: after stop() nothing may touch the block's
    // addresses, so a fresh mapping put in the same place stays unmapped-in.
    if (!kernelPopulates()) GTEST_SKIP() << "the kernel has no MADV_POPULATE_WRITE";
    const std::size_t bytes = 256 * kMiB;
    for (int round = 0; round < 4; ++round) {
        void* p =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        {
            Prefaulter helpers(p, bytes, bytes, 4);
            if (round % 2 == 1) helpers.filled(bytes / 2);
            helpers.stop();
            // Whatever was mapped in stays as it was: a helper still at work would go on.
            const std::size_t resident = residentBytes(p, bytes);
            EXPECT_LT(resident, bytes);
            for (int look = 0; look < 100; ++look) ASSERT_EQ(residentBytes(p, bytes), resident);
            helpers.stop();  // a second stop, and the destructor's, do nothing more
        }
        ASSERT_EQ(::munmap(p, bytes), 0);
        void* again = ::mmap(p, bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(again, p);
        EXPECT_EQ(residentBytes(again, bytes), 0u) << "round " << round;
        ASSERT_EQ(::munmap(again, bytes), 0);
    }
}

TEST(Prefaulter, FollowsTheArrayAndStopsBeforeItsStorageGoes) {
    // Each case ends the storage the helpers work on while they still have most of it ahead.
    // Under ASan a helper left running on freed storage shows; here the array's state does.
    struct Case {
        const char* what;
        void (*end)(LargeArray<std::byte>& array);
    };
    const Case cases[] = {
        {"growth past the reservation",
         [](LargeArray<std::byte>& a) {
             appendPattern(a, a.capacity() + 1);
             EXPECT_EQ(a.prefaulter(), nullptr);
             EXPECT_TRUE(holdsPattern(a));
         }},
        {"destruction", [](LargeArray<std::byte>& a) { LargeArray<std::byte> gone(std::move(a)); }},
        {"copy assigned over it",
         [](LargeArray<std::byte>& a) {
             LargeArray<std::byte> other;
             appendPattern(other, 3 * kMiB);
             a = other;
             EXPECT_EQ(a.prefaulter(), nullptr);
             EXPECT_TRUE(holdsPattern(a));
         }},
        {"move assigned over it",
         [](LargeArray<std::byte>& a) {
             LargeArray<std::byte> other;
             appendPattern(other, 3 * kMiB);
             a = std::move(other);
             EXPECT_EQ(a.prefaulter(), nullptr);
             EXPECT_EQ(a.size(), 3 * kMiB);
         }},
        {"reserve of more",
         [](LargeArray<std::byte>& a) {
             a.reserve(2 * a.capacity());
             EXPECT_EQ(a.prefaulter(), nullptr);
             EXPECT_TRUE(holdsPattern(a));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LargeArray<std::byte> array;
        array.reserve(128 * kMiB);
        array.prefault(128 * kMiB);
        ASSERT_NE(array.prefaulter(), nullptr);
        appendPattern(array, kMiB);
        c.end(array);
    }
}

TEST(Prefaulter, GoesWithAMoveAndNeverWithACopy) {
    LargeArray<std::byte> array;
    array.reserve(32 * kMiB);
    array.prefault(32 * kMiB);
    Prefaulter* helpers = array.prefaulter();
    ASSERT_NE(helpers, nullptr);
    appendPattern(array, kMiB);

    const LargeArray<std::byte> copy(array);
    EXPECT_EQ(copy.prefaulter(), nullptr);
    EXPECT_TRUE(holdsPattern(copy));

    // The storage does not move with the array, so the helpers go on with it.
    LargeArray<std::byte> moved(std::move(array));
    EXPECT_EQ(moved.prefaulter(), helpers);
    EXPECT_EQ(array.prefaulter(), nullptr);
    appendPattern(moved, 20 * kMiB);
    EXPECT_TRUE(holdsPattern(moved));
    moved.stopPrefault();
    EXPECT_EQ(moved.prefaulter(), nullptr);
    appendPattern(moved, kMiB);
    EXPECT_TRUE(holdsPattern(moved));
}

TEST(Prefaulter, LeavesMemoryThatIsNotTheArraysOwnMapping) {
    LargeArray<std::byte> empty;
    empty.prefault(kMiB);
    EXPECT_EQ(empty.prefaulter(), nullptr);

    LargeArray<std::byte> small;  // below kLargeBlock: a heap block
    small.reserve(kLargeBlock / 2);
    small.prefault(kMiB);
    EXPECT_EQ(small.prefaulter(), nullptr);

    std::vector<std::byte> kept(4 * kLargeBlock);
    auto view = LargeArray<std::byte>::view(kept.data(), kept.size(),
                                            std::shared_ptr<const void>(&kept, [](const void*) {}));
    view.prefault(kMiB);
    EXPECT_EQ(view.prefaulter(), nullptr);
}

}  // namespace
}  // namespace bf::platform
