#pragma once

// A synthetic volume's entries for the benchmarks: names of realistic shape (words,
// separators, digits and extensions as file names have them, 2% non-ASCII) in a folder tree
// of realistic depth, one folder in eight. The same seed gives the same tree, so the search
// and window benchmarks measure the same names.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bench {

inline const char* const kWords[] = {
    "system", "windows",  "microsoft", "update",   "driver",   "config",  "data",    "report",
    "image",  "photo",    "setup",     "install",  "program",  "files",   "user",    "local",
    "temp",   "cache",    "resource",  "library",  "module",   "service", "network", "video",
    "music",  "document", "invoice",   "backup",   "log",      "font",    "icon",    "theme",
    "help",   "readme",   "license",   "manifest", "assembly", "runtime", "native",  "package",
    "client", "server",   "shell",     "common",   "core",     "main",    "test",    "index",
    "search", "holiday",  "budget",    "project"};
inline const char* const kExtensions[] = {
    ".dll", ".exe", ".txt", ".xml", ".png",  ".jpg", ".mui",  ".cat", ".manifest", ".log",
    ".dat", ".ini", ".js",  ".css", ".html", ".pdf", ".docx", ".mp3", ""};
inline const char* const kForeign[] = {"Übersicht", "résumé", "Отчёт", "写真", "Größe"};

inline std::string randomName(std::mt19937& random, bool folder) {
    std::string name;
    const int words = 1 + static_cast<int>(random() % 3);
    const char separators[] = {'_', '-', '.', ' ', '\0'};
    const char separator = separators[random() % 5];
    const bool camel = random() % 3 == 0;
    for (int w = 0; w < words; ++w) {
        if (w > 0 && separator) name += separator;
        std::string word = random() % 50 == 0 ? kForeign[random() % 5] : kWords[random() % 52];
        if (camel && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
        name += word;
    }
    if (random() % 4 == 0) name += std::to_string(random() % 10000);
    if (!folder) name += kExtensions[random() % 19];
    return name;
}

struct SyntheticEntry {
    std::int64_t record = 0;  // 16, 17, ...: the records after the volume's own files
    std::int64_t parent = 0;  // a folder's record; 5, the root, for the first level
    int depth = 0;            // 1 for an entry in the root
    bool folder = false;
    std::string name;  // UTF-8
    std::int64_t size = 0;
    std::uint64_t created = 0;  // FILETIME
};

// Hands out the entries one by one, each below a random folder less than nine levels deep.
class SyntheticTree {
public:
    explicit SyntheticTree(std::uint32_t seed = 7) : m_random(seed) { m_depth.resize(16, 0); }

    SyntheticEntry next() {
        SyntheticEntry e;
        e.record = m_nextRecord++;
        do {
            e.parent = m_folders[m_random() % m_folders.size()];
        } while (m_depth[static_cast<std::size_t>(e.parent)] >= 9);
        e.folder = m_random() % 8 == 0;
        e.name = randomName(m_random, e.folder);
        e.size = static_cast<std::int64_t>(m_random() % 5'000'000);
        e.created = 130'000'000'000'000'000ull + m_random() % 10'000'000'000'000ull;
        e.depth = m_depth[static_cast<std::size_t>(e.parent)] + 1;
        m_depth.push_back(static_cast<std::uint8_t>(e.depth));
        if (e.folder) m_folders.push_back(e.record);
        return e;
    }

private:
    std::mt19937 m_random;
    std::vector<std::int64_t> m_folders = {5};
    std::vector<std::uint8_t> m_depth;  // by record number
    std::int64_t m_nextRecord = 16;
};

}  // namespace bench
