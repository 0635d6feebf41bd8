#include "index/path_resolution.h"

#include <iterator>
#include <limits>
#include <vector>

#include "index/record_index.h"

namespace bf {

namespace {

// The table index of the parent of `entry`, or -1 when the entry lies in the root
// (kRootParent) or its parent has no entry (kMissingParent).
constexpr std::int64_t kRootParent = -2;
constexpr std::int64_t kMissingParent = -1;

// `records` answers the entry of a record number as TFileIDs::IndexOfRecord does.
template <typename Records>
std::int64_t parentIndex(const TFileIDs& table, const Records& records, std::uint32_t entry) {
    const std::int64_t parentRef = table.Items[entry].ParentRef;
    if (parentRef == kRootRecord) return kRootParent;
    // The lookup takes a signed 32-bit record number: the lower half of ParentRef, whatever
    // its upper half holds. So a ParentRef of 2^32 + 5 finds record 5 without being the root.
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(parentRef));
    const std::int32_t index = records.IndexOfRecord(low);
    return index < 0 ? kMissingParent : index;
}

// The chain of entries from `start` up to where the walk ends: at an entry in the root, one
// whose parent is missing, one whose parent is already `done`, or one whose parent is on the
// chain already (a loop). `onChain` is all false on entry and on return. Answers the index
// of the parent of the last entry of the chain, or -1 when the last entry is to be placed in
// the root.
template <typename Records>
std::int64_t walkUp(const TFileIDs& table, const Records& records, std::uint32_t start,
                    const std::vector<bool>& done, std::vector<bool>& onChain,
                    std::vector<std::uint32_t>& chain) {
    chain.clear();
    chain.push_back(start);
    onChain[start] = true;
    std::int64_t top = -1;
    for (;;) {
        const std::int64_t parent = parentIndex(table, records, chain.back());
        if (parent < 0) break;  // the root, or a parent with no entry: cut here
        const auto p = static_cast<std::uint32_t>(parent);
        if (done[p]) {
            top = parent;
            break;
        }
        if (onChain[p]) break;  // a loop: the last entry is placed in the root
        chain.push_back(p);
        onChain[p] = true;
    }
    for (std::uint32_t e : chain) onChain[e] = false;
    return top;
}

}  // namespace

std::u16string BuildFullPath(const TFileIDs& FileIDs, std::uint32_t Index) {
    std::vector<bool> done(FileIDs.Count, false);
    std::vector<bool> onChain(FileIDs.Count, false);
    std::vector<std::uint32_t> chain;
    // One walk: searching the table for each parent costs less than indexing all of it.
    walkUp(FileIDs, FileIDs, Index, done, onChain, chain);
    std::u16string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += FileIDs.name(*it);
    return path;
}

void ResolvePaths(TFileIDs& FileIDs) {
    const std::uint32_t count = FileIDs.Count;
    FileIDs.setPathsResolved(true);
    if (count == 0) return;

    // The parent part of an entry in the root is empty; it points at a pooled "\" so that
    // StripNamePrefix can take that "\" into it without storing anything.
    TextRef rootPart;
    if (FileIDs.storeText(u"\\", rootPart)) rootPart.length = 0;

    // For every entry whose path has been set (`done`), the pool offset of its own full path
    // followed by "\" once some entry inside it asked for it (kNoFolder before). The trailing
    // "\" is the character that StripNamePrefix moves from the names of the folder's entries
    // into their parent part.
    constexpr std::uint32_t kNoFolder = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> folderText(count, kNoFolder);
    std::vector<bool> done(count, false);
    std::vector<bool> onChain(count, false);
    std::vector<std::uint32_t> chain;
    std::u16string scratch;
    const RecordIndex records(FileIDs);

    // The parent part for an entry of folder `f` (done): f's full path, without the "\".
    auto partInside = [&](std::uint32_t f) -> TextRef {
        const TFileID& folder = FileIDs.Items[f];
        const std::uint32_t length = folder.FullPath.length + folder.Name.length;
        if (folderText[f] == kNoFolder) {
            scratch.clear();
            scratch += FileIDs.text(folder.FullPath);
            scratch += FileIDs.text(folder.Name);
            scratch += u'\\';
            TextRef stored;
            // A pool past 4 Gi units: the entries of this folder are placed in the root.
            if (!FileIDs.storeText(scratch, stored)) return rootPart;
            folderText[f] = stored.offset;
        }
        return TextRef{folderText[f], length};
    };

    for (std::uint32_t i = 0; i < count; ++i) {
        if (done[i]) continue;
        const std::int64_t top = walkUp(FileIDs, records, i, done, onChain, chain);
        // Set the parts from the top of the chain down: each entry's parent is done first.
        TextRef part = top < 0 ? rootPart : partInside(static_cast<std::uint32_t>(top));
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            FileIDs.Items[*it].FullPath = part;
            done[*it] = true;
            if (std::next(it) != chain.rend()) part = partInside(*it);
        }
    }
}

void StripNamePrefix(TFileIDs& FileIDs) {
    for (std::uint32_t i = 0; i < FileIDs.Count; ++i) {
        TFileID& e = FileIDs.Items[i];
        if (e.Name.length <= 1) continue;
        const char16_t moved = FileIDs.text(e.Name)[0];
        if (FileIDs.pathsResolved()) {
            // The parent part grows by the character the name loses. Folder paths are pooled
            // with a "\" after them, so the part normally just lengthens in place; otherwise
            // (a name that did not begin with "\") the longer part is stored on its own.
            const TextRef longer{e.FullPath.offset, e.FullPath.length + 1};
            if (std::size_t{longer.offset} + longer.length <= FileIDs.textSize() &&
                FileIDs.text(longer).back() == moved) {
                e.FullPath = longer;
            } else {
                std::u16string part(FileIDs.text(e.FullPath));
                part += moved;
                // A full pool keeps the name as it is rather than lose a character of the path.
                if (!FileIDs.storeText(part, e.FullPath)) continue;
            }
        }
        ++e.Name.offset;
        --e.Name.length;
    }
}

}  // namespace bf
