#pragma once

// The five orders of a file table (name, size, created, altered, read) and the reduction of
// the name order to one entry per file. An order is a TCardinalArray of table indexes.
//
// Every order comes from the same quicksort, QuickSortOrder, whose exact steps decide where
// entries with equal keys end up; no rule has a second key, so the search lists ties in the
// order these steps leave them, and MergeNameOrder's choice among the records of one file
// depends on it too. Any change to the steps changes what users see. The rules:
//
//   name      ascending   NameCollator (user's locale, case ignored)
//   size      descending  Size as signed 64-bit: largest first
//   created   ascending   Created as signed 64-bit
//   altered   ascending   Altered as signed 64-bit
//   read      ascending   Read as signed 64-bit
//   base ref  ascending   BaseRef as signed 64-bit (only inside MergeNameOrder)

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "index/file_table.h"
#include "index/name_collation.h"

namespace bf {

namespace sort_detail {

// Ranges below this size are not worth a thread of their own.
inline constexpr std::int64_t kParallelMinimum = 65536;

// What is known of the values of a range: every element compares >= *lower and <= *upper
// (when given). A partition leaves every element left of the pivot <= the pivot and every one
// right of it >= the pivot, so the pivot bounds both parts.
template <typename Item>
struct Bounds {
    std::optional<Item> lower;
    std::optional<Item> upper;
};

// One partition of items[L..R]; answers where the pivot ends. The pivot is the middle element;
// P follows it when it is swapped, so items[P] holds the pivot value throughout and the
// comparisons may use a copy of it.
//
// When the pivot is known to be the least value of the range, the steps are known without
// comparing the right side: J runs down to P, and I stops at the first element before P that
// is not equal to the pivot; that one element and the pivot change places, and nothing else
// moves. Likewise, mirrored, for the greatest value. These shortcuts give exactly the steps'
// result, and they keep ranges in which one value dominates (many files of size zero) from
// costing a scan of the whole range for every element split off.
template <typename Item, typename Compare>
std::int64_t partition(Item* items, std::int64_t L, std::int64_t R, const Compare& compare,
                       const Bounds<Item>& bounds) {
    std::int64_t P = L + (R - L) / 2;
    const Item pivot = items[P];
    if (bounds.lower && compare(pivot, *bounds.lower) <= 0) {
        std::int64_t I = L;
        while (I < P && compare(items[I], pivot) <= 0) ++I;
        if (I != P) std::swap(items[I], items[P]);
        return I;
    }
    if (bounds.upper && compare(pivot, *bounds.upper) >= 0) {
        std::int64_t J = R;
        while (J > P && compare(items[J], pivot) >= 0) --J;
        if (J != P) std::swap(items[J], items[P]);
        return J;
    }
    std::int64_t I = L;
    std::int64_t J = R;
    bool swapped = false;
    do {
        swapped = false;
        while (I < P && compare(items[I], pivot) <= 0) ++I;
        while (J > P && compare(items[J], pivot) >= 0) --J;
        if (I != J) {
            std::swap(items[I], items[J]);
            swapped = true;
            if (P == I) {
                P = J;
                ++I;
            } else if (P == J) {
                P = I;
                --J;
            }
        }
    } while (swapped);
    return P;
}

// Sorts items[L..R] as the recursive quicksort would: partition, then the left part
// [L, P-1] if it has two elements or more, then the right part [P+1, R] likewise. The parts
// are disjoint, so the order in which they are done does not change the result; the smaller
// one is done by a call (or on a thread of its own while spare threads remain) and the larger
// one by the loop, which bounds the depth of calls by log2 of the range's length.
template <typename Item, typename Compare>
void sortRange(Item* items, std::int64_t L, std::int64_t R, const Compare& compare,
               unsigned spareThreads, Bounds<Item> bounds = {}) {
    std::vector<std::jthread> helpers;  // joined on return
    for (;;) {
        const std::int64_t P = partition(items, L, R, compare, bounds);
        const Item pivot = items[P];
        const bool left = L + 1 < P;
        const bool right = P + 1 < R;
        if (left && right) {
            const bool leftSmaller = P - L < R - P;
            const std::int64_t smallL = leftSmaller ? L : P + 1;
            const std::int64_t smallR = leftSmaller ? P - 1 : R;
            const Bounds<Item> smallBounds =
                leftSmaller ? Bounds<Item>{bounds.lower, pivot} : Bounds<Item>{pivot, bounds.upper};
            bool handedOff = false;
            if (spareThreads > 0 && smallR - smallL + 1 >= kParallelMinimum) {
                const unsigned forHelper = (spareThreads - 1) / 2;
                try {
                    helpers.emplace_back([items, smallL, smallR, &compare, forHelper, smallBounds] {
                        sortRange(items, smallL, smallR, compare, forHelper, smallBounds);
                    });
                    handedOff = true;
                    spareThreads -= 1 + forHelper;
                } catch (const std::system_error&) {
                    spareThreads = 0;  // no threads to be had: go on alone
                }
            }
            if (!handedOff) sortRange(items, smallL, smallR, compare, 0, smallBounds);
            if (leftSmaller) {
                L = P + 1;
                bounds.lower = pivot;
            } else {
                R = P - 1;
                bounds.upper = pivot;
            }
        } else if (left) {
            R = P - 1;
            bounds.upper = pivot;
        } else if (right) {
            L = P + 1;
            bounds.lower = pivot;
        } else {
            return;
        }
    }
}

}  // namespace sort_detail

// The quicksort of every order, over positions L..R of `items` (L <= R; not entered for an
// empty table). compare(a, b) answers negative (a goes first), zero or positive; only its
// sign is used, and a failed comparison answering -2 therefore sorts like -1. Swap exchanges
// two elements. The steps:
//   1. P := L + (R - L) div 2, the pivot's position, which follows the pivot when it moves.
//   2. I := L, J := R.
//   3. Repeat: advance I while I < P and items[I] <= pivot; retreat J while J > P and
//      items[J] >= pivot; if I <> J, swap them and, when one of them was P, let P follow the
//      pivot and step the other index past it; until a pass swaps nothing.
//   4. Sort L..P-1 if L + 1 < P, and P+1..R if P + 1 < R.
// `threads` > 1 lets large parts run on further threads; the result does not change.
template <typename Item, typename Compare>
void QuickSortOrder(std::span<Item> items, std::int64_t L, std::int64_t R, const Compare& compare,
                    unsigned threads = 1) {
    sort_detail::sortRange(items.data(), L, R, compare, threads > 0 ? threads - 1 : 0);
}

// The threads the sorts use by default: the machine's cores.
unsigned sortThreads();

// Each fills Order with 0..Count-1 and sorts it by its rule; what Order held is discarded.
void SortByName(const TFileIDs& FileIDs, TCardinalArray& Order);  // the user's locale
void SortByName(const TFileIDs& FileIDs, TCardinalArray& Order, const NameCollator& collator);
// With the keys of every name computed beforehand (collator.sortKeys(FileIDs)).
void SortByName(const TFileIDs& FileIDs, TCardinalArray& Order, const NameSortKeys& keys);
void SortBySize(const TFileIDs& FileIDs, TCardinalArray& Order);
void SortByCreated(const TFileIDs& FileIDs, TCardinalArray& Order);
void SortByAltered(const TFileIDs& FileIDs, TCardinalArray& Order);
void SortByRead(const TFileIDs& FileIDs, TCardinalArray& Order);
void SortByBaseRef(const TFileIDs& FileIDs, TCardinalArray& Order);

// The rules of the numeric orders on two entries: -1, 0 or +1.
int compareSize(const TFileID& a, const TFileID& b);  // larger sizes first
int compareCreated(const TFileID& a, const TFileID& b);
int compareAltered(const TFileID& a, const TFileID& b);
int compareRead(const TFileID& a, const TFileID& b);
int compareBaseRef(const TFileID& a, const TFileID& b);

// The first position of B (a base-record order of FileIDs) whose entry has BaseRef Target,
// or -1 when there is none (never for the BaseRef of a base record of the table). A binary
// search for the start of the run, however long the run is.
std::int64_t FindFirstBaseRef(const TFileIDs& FileIDs, const TCardinalArray& B,
                              std::int64_t Target);

// The name order with every file once: extension records (FileRef <> BaseRef) are left out,
// and a base record of size zero is replaced by the first record of its file, in base-record
// order, with a positive size (the last record of the file when none has one). NameOrder
// holds Count table indexes; Merged receives the result. Costs the sort of the base-record
// order and one pass over it, however many records share a BaseRef.
void MergeNameOrder(const TFileIDs& FileIDs, const TCardinalArray& NameOrder,
                    TCardinalArray& Merged);

}  // namespace bf
