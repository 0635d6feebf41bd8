/*
 * Orders names in two ways that have to agree: directly, one ICU comparison per pair, or through
 * sort keys computed once per table entry and then compared as bytes. Both paths first put a name
 * into its 8-bit form and then use the same collator, or an upper-case code-point key when there
 * is none. Keys are computed over contiguous ranges of the table, some on worker threads, and
 * joined in table order, so that key i belongs to entry i. The identity text names everything the
 * order depends on, so that a stored order can be matched against the collator in use.
 */
#include "index/name_collation.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include "platform/text.h"
#include "platform/user_locale.h"

namespace bf {

namespace {

// The 8-bit form of a name, back in UTF-16 for ICU: unchanged unless it holds an unpaired
// surrogate, which the conversion to 8 bits turns into "?".
std::u16string_view eightBitForm(std::u16string_view name, std::u16string& scratch) {
    return platform::withUnpairedReplaced(name, scratch);
}

// The key used when ICU has no collator: UTF-8 of the simple upper-case mapping, then 0.
void appendCodePointKey(std::u16string_view name, std::vector<std::uint8_t>& out) {
    // Bytewise comparison of UTF-8 gives the order of the code points, so these keys can go
    // through the same memcmp as ICU's.
    std::string utf8;
    platform::appendMappedUtf8(utf8, name, [](char32_t c) {
        return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
    });
    out.assign(utf8.begin(), utf8.end());
    out.push_back(0);
}

// One name's key into `out` (resized to the key's length, terminating 0 included).
void computeKey(const icu::Collator* collator, std::u16string_view name,
                std::vector<std::uint8_t>& out) {
    if (collator == nullptr) {
        appendCodePointKey(name, out);
        return;
    }
    const auto length = static_cast<std::int32_t>(name.size());
    if (out.size() < 64) out.resize(64);
    // getSortKey returns the full length even when the buffer is too short, so a long key costs
    // one more call: a key of 90 bytes finds 64, the buffer grows to 90, and the second call fits.
    // The caller reuses `out`, which the previous name may have left shorter than 64.
    for (;;) {
        const std::int32_t needed = collator->getSortKey(name.data(), length, out.data(),
                                                         static_cast<std::int32_t>(out.size()));
        if (needed <= 0) {  // ICU failed: an empty key, so that every entry still has one
            out.assign(1, 0);
            return;
        }
        if (static_cast<std::size_t>(needed) <= out.size()) {
            out.resize(static_cast<std::size_t>(needed));
            return;
        }
        out.resize(static_cast<std::size_t>(needed));
    }
}

std::unique_ptr<icu::Collator> createCollator(const std::string& id) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(id.c_str()), status));
    // ICU reports a fallback to a parent or root locale as a warning, which U_FAILURE does not
    // count, so such a collator is accepted.
    if (U_FAILURE(status) || !collator) return nullptr;
    // Secondary strength: accents count, letter case does not.
    collator->setStrength(icu::Collator::SECONDARY);
    return collator;
}

}  // namespace

std::string collationLocaleFromPosix(std::string_view value) {
    return platform::icuLocaleFromPosix(value);
}

int NameSortKeys::compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    // memcmp promises only a sign, so it is reduced to -1 or +1. The closing 0 usually decides a
    // prefix here already: 41 00 against 41 42 00 differs at the second byte, and the shorter key
    // comes first.
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

NameCollator::NameCollator(std::unique_ptr<icu::Collator> collator, std::string requested)
    : m_collator(std::move(collator)), m_requested(std::move(requested)) {}
// The moves and the destructor are defined here because the header only declares icu::Collator,
// and the unique_ptr needs the complete type to delete it.
NameCollator::NameCollator(NameCollator&&) noexcept = default;
NameCollator& NameCollator::operator=(NameCollator&&) noexcept = default;
NameCollator::~NameCollator() = default;

NameCollator NameCollator::forUserLocale() {
    return forLocale(platform::localeFromEnvironment("LC_COLLATE"));
}

NameCollator NameCollator::forLocale(const std::string& icuLocaleId) {
    auto collator = createCollator(icuLocaleId);
    // Root is tried only when another locale was asked for. The id asked for is kept even when
    // root steps in, so identity() shows both.
    if (!collator && !icuLocaleId.empty()) collator = createCollator({});
    return NameCollator(std::move(collator), icuLocaleId);
}

std::string NameCollator::localeName() const {
    if (!m_collator) return "none";
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale actual = m_collator->getLocale(ULOC_ACTUAL_LOCALE, status);
    const std::string name = U_SUCCESS(status) ? actual.getName() : "";
    // A failed lookup and ICU's empty name for the root locale both come out as "root".
    return name.empty() || name == "root" ? "root" : name;
}

std::string NameCollator::identity() const {
    const auto text = [](const UVersionInfo version) {
        char out[U_MAX_VERSION_STRING_LENGTH] = {};
        u_versionToString(version, out);
        return std::string(out);
    };
    UVersionInfo library{};
    u_getVersion(library);  // the library loaded, which may be newer than the one built against
    std::string id = m_requested + " " + localeName() + " " + text(library);
    // Without a collator there are no rules to give a version, so the text ends with the library's
    // version, as in "de none 72.1".
    if (m_collator) {
        UVersionInfo rules{};
        m_collator->getVersion(rules);
        id += " " + text(rules);
    }
    return id;
}

int NameCollator::compare(std::u16string_view a, std::u16string_view b) const {
    // Two buffers, because both views may point into their scratch text at the same time; they
    // must live until the comparison is done.
    std::u16string scratchA, scratchB;
    a = eightBitForm(a, scratchA);
    b = eightBitForm(b, scratchB);
    // These are the keys sortKeys() makes without a collator, so both ways give the same answer.
    if (!m_collator) {
        std::vector<std::uint8_t> keyA, keyB;
        computeKey(nullptr, a, keyA);
        computeKey(nullptr, b, keyB);
        return NameSortKeys::compare(keyA, keyB);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        m_collator->compare(a.data(), static_cast<std::int32_t>(a.size()), b.data(),
                            static_cast<std::int32_t>(b.size()), status);
    if (U_FAILURE(status)) return -1;  // a failed comparison sorts like "less"
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

void NameCollator::appendKeys(const TFileIDs& table, std::uint32_t begin, std::uint32_t end,
                              const icu::Collator* collator, NameSortKeys& keys) const {
    // Adds up the name lengths first, so that the byte buffer seldom has to grow, and be copied,
    // while keys are appended.
    std::size_t units = 0;
    for (std::uint32_t i = begin; i < end; ++i) units += table.Items[i].Name.length;
    // Latin names take about two key bytes per unit at secondary strength.
    keys.m_bytes.reserve(keys.m_bytes.size() + 2 * units + (end - begin));
    keys.m_offsets.reserve(keys.m_offsets.size() + (end - begin) + 1);
    // The leading 0 is the start of the first key; each key then adds only its end. Keys of 5 and
    // 3 bytes give offsets 0, 5, 8.
    if (keys.m_offsets.empty()) keys.m_offsets.push_back(0);
    std::u16string scratch;
    std::vector<std::uint8_t> key;
    for (std::uint32_t i = begin; i < end; ++i) {
        computeKey(collator, eightBitForm(table.name(i), scratch), key);
        keys.m_bytes.insert(keys.m_bytes.end(), key.begin(), key.end());
        keys.m_offsets.push_back(keys.m_bytes.size());
    }
}

NameSortKeys NameCollator::sortKeys(const TFileIDs& table, unsigned threads) const {
    const std::uint32_t count = table.Count;
    // Below this a thread costs more than it saves.
    constexpr std::uint32_t kMinPerThread = 50000;
    // At least one thread, and no more than one per 50,000 entries: 120,000 entries get at most 2,
    // and 30,000 get 1 whatever was asked for.
    threads = std::clamp(threads, 1u, std::max(1u, count / kMinPerThread));

    // Sized before any thread starts, so that the references the workers hold stay valid. The
    // workers are declared last and therefore join first if an exception leaves this function,
    // before the parts and clones go.
    std::vector<NameSortKeys> parts(threads);
    std::vector<std::unique_ptr<icu::Collator>> clones(threads);
    std::vector<std::jthread> workers;
    const auto bound = [&](unsigned part) {
        // The product needs 64 bits for large tables. Neighbouring parts share a bound, so no
        // entry is missed or done twice: 100,001 entries in 2 parts give 0, 50,000 and 100,001.
        return static_cast<std::uint32_t>(std::uint64_t{count} * part / threads);
    };
    for (unsigned part = 1; part < threads; ++part) {
        const icu::Collator* own = nullptr;
        if (m_collator) {
            clones[part].reset(m_collator->clone());
            own = clones[part].get();
        }
        bool started = false;
        // With a collator but no clone, `own` is null, which appendKeys would take for "no
        // collator" and make keys of another kind; such a part is left to this thread and the
        // original collator.
        if (!m_collator || own != nullptr) {
            try {
                workers.emplace_back([this, &table, &parts, bound, part, own] {
                    appendKeys(table, bound(part), bound(part + 1), own, parts[part]);
                });
                started = true;
            } catch (const std::system_error&) {
                // No thread to be had: this part is done here, below.
            }
        }
        if (!started)
            appendKeys(table, bound(part), bound(part + 1), m_collator.get(), parts[part]);
    }
    appendKeys(table, bound(0), bound(1), m_collator.get(), parts[0]);
    // The parts may be read only after this.
    workers.clear();  // joins

    NameSortKeys keys = std::move(parts[0]);
    for (unsigned part = 1; part < threads; ++part) {
        const std::uint64_t shift = keys.m_bytes.size();
        keys.m_bytes.insert(keys.m_bytes.end(), parts[part].m_bytes.begin(),
                            parts[part].m_bytes.end());
        // Offsets of a later part count from its own start, so they move up by the bytes already
        // joined. Its first offset is skipped, being the end of the key before: 0, 5, 8 joined
        // with 0, 4 gives 0, 5, 8, 12.
        for (std::size_t i = 1; i < parts[part].m_offsets.size(); ++i) {
            keys.m_offsets.push_back(parts[part].m_offsets[i] + shift);
        }
    }
    return keys;
}

}  // namespace bf
