#pragma once

// The comparison behind the name order: the user's locale, case ignored. A name takes part in
// its 8-bit form (UTF-8 here), so a UTF-16 unit without a UTF-8 form (an unpaired surrogate)
// counts as "?", as it does everywhere else the program shows or matches a name.
//
// Sorting a million names with one collator call per comparison is several times slower than
// computing every name's ICU sort key once and comparing the keys bytewise; the keys give the
// same answer as the collator's own comparison, so the order does not change.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

#include "index/file_table.h"
#include "platform/large_allocator.h"

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace bf {

// The ICU locale id for a POSIX locale value ("de_DE.UTF-8@euro" gives "de_DE"). "C", "POSIX"
// and an empty value give "", ICU's root locale.
std::string collationLocaleFromPosix(std::string_view value);

// The sort keys of every name of one table: one byte buffer, key i at [offset i, offset i+1).
// A key ends with its single 0 byte, so comparing two keys bytewise up to the shorter length
// also orders a key before every longer key it is a prefix of.
class NameSortKeys {
public:
    std::uint32_t size() const {
        return m_offsets.empty() ? 0 : static_cast<std::uint32_t>(m_offsets.size() - 1);
    }
    std::span<const std::uint8_t> key(std::uint32_t index) const {
        return {m_bytes.data() + m_offsets[index], m_offsets[index + 1] - m_offsets[index]};
    }
    std::size_t byteCount() const { return m_bytes.size(); }

    // -1, 0 or +1, the same answer as the collator's comparison of the two names.
    static int compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

private:
    friend class NameCollator;
    std::vector<std::uint8_t, platform::LargeAllocator<std::uint8_t>> m_bytes;
    std::vector<std::uint64_t> m_offsets;  // size() + 1 values; empty for no keys
};

class NameCollator {
public:
    // The locale named by LC_ALL, else LC_COLLATE, else LANG (the first that is set and not
    // empty); the root locale when none is, or when ICU has no data for the one named.
    static NameCollator forUserLocale();
    // An ICU locale id ("de", "sv_SE", "" for root).
    static NameCollator forLocale(const std::string& icuLocaleId);

    NameCollator(NameCollator&&) noexcept;
    NameCollator& operator=(NameCollator&&) noexcept;
    ~NameCollator();

    // The locale whose rules are in use, for reports ("root" for the root locale; "none" when
    // ICU could not give a collator at all, and names are then ordered by their code points
    // after simple upper-case mapping).
    std::string localeName() const;

    // What decides the order of names under this collator: the ICU locale id asked for, the
    // locale whose rules came, and the versions of ICU and of those rules ("de_DE de 72.1
    // 9.40.c1.38" or so). Orders sorted under another identity may differ, if only in ties.
    std::string identity() const;

    // -1, 0 or +1 for two names: one collator call, no sort key.
    int compare(std::u16string_view a, std::u16string_view b) const;

    // The key of every entry's name, computed on up to `threads` threads (each with its own
    // clone of the collator).
    NameSortKeys sortKeys(const TFileIDs& table, unsigned threads = 2) const;

private:
    NameCollator(std::unique_ptr<icu::Collator> collator, std::string requested);
    void appendKeys(const TFileIDs& table, std::uint32_t begin, std::uint32_t end,
                    const icu::Collator* collator, NameSortKeys& keys) const;

    // Null only when ICU has no collation data at all.
    std::unique_ptr<icu::Collator> m_collator;
    std::string m_requested;  // the ICU locale id asked for
};

}  // namespace bf
