// The search on every keystroke: plain and pattern searches over a synthetic index of realistic
// names (words, separators, digits and extensions as file names have them, a few non-ASCII) in
// a folder tree of realistic depth, with the time to the first screenful of hits and to the
// whole hit list; beside each plain search, `grep -c -i -F` and `rg -c -i -F` over the same
// names, one per line, in the C.UTF-8 locale (rg left blank where it is not installed).
//
//   search_bench [entries] [runs] [part of a case name, to run only those]

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "index/path_resolution.h"
#include "index/sort_orders.h"
#include "platform/text.h"
#include "search/search_walk.h"
#include "synthetic_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

constexpr std::size_t kScreenful = 40;

struct Built {
    std::shared_ptr<const bf::SearchIndex> index;
    std::string firstFolder;  // a folder some way down the tree, for the include test
};

Built buildIndex(std::uint32_t entries, const std::string& namesFile) {
    auto index = std::make_shared<bf::FileIndex>();
    index->Drive = "C:";
    bf::TFileIDs& table = index->FileIDs;
    table.reserve(entries + 1, std::size_t{entries} * 24);
    std::vector<std::uint8_t> depth(std::size_t{entries} + 16, 0);
    std::ofstream names(namesFile, std::ios::binary);
    bf::TFileRecordInfo info;
    info.ParentRef = 5;
    table.Add(u"\\.", bf::kKindSystem, 5, 5, 0, info);
    bench::SyntheticTree tree;
    for (std::uint32_t r = 16; r < entries + 15; ++r) {
        const bench::SyntheticEntry e = tree.next();
        names << e.name << '\n';
        info.ParentRef = e.parent;
        info.Size = e.size;
        info.Created = e.created;
        info.Attributes = e.folder ? 0x10 : 0x20;
        table.Add(u"\\" + bf::platform::toUtf16(e.name),
                  e.folder ? bf::kKindDirectory : bf::kKindFile, e.record, e.record, 0, info);
        depth[r] = static_cast<std::uint8_t>(e.depth);
    }
    bf::ResolvePaths(table);
    bf::StripNamePrefix(table);
    bf::SortByName(table, index->NameOrder);
    bf::SortBySize(table, index->SizeOrder);
    bf::SortByCreated(table, index->CreatedOrder);
    index->FileCount = table.Count;

    Built built;
    // A folder at depth 2 with a name that exists: the include entry "C:\<path>+".
    for (std::uint32_t i = 1; i < table.Count; ++i) {
        if (table.Items[i].Kind == bf::kKindDirectory &&
            depth[static_cast<std::size_t>(table.Items[i].FileRef)] == 2) {
            built.firstFolder = "C:" + bf::platform::toUtf8(table.fullPath(i));
            break;
        }
    }
    const auto start = Clock::now();
    built.index = std::make_shared<const bf::SearchIndex>(std::move(index));
    std::printf("folding %u names once: %.1f ms\n", table.Count, millis(Clock::now() - start));
    return built;
}

struct Timing {
    double firstScreen = 0;
    double complete = 0;
    std::size_t hits = 0;
};

struct TimingObserver final : bf::SearchObserver {
    Clock::time_point start;
    double firstScreen = -1;
    std::shared_ptr<const bf::HitList> hits;
    void started(const std::shared_ptr<const bf::HitList>& list) override { hits = list; }
    void progress(double) override {
        if (firstScreen < 0 && hits && hits->size() >= kScreenful) {
            firstScreen = millis(Clock::now() - start);
        }
    }
};

Timing measure(const std::shared_ptr<const bf::SearchIndex>& index,
               const bf::SearchRequest& request, int runs) {
    std::vector<Timing> all;
    for (int run = 0; run < runs; ++run) {
        TimingObserver observer;
        observer.start = Clock::now();
        const bf::SearchOutcome outcome = bf::RunSearch(index, request, observer);
        Timing t;
        t.complete = millis(Clock::now() - observer.start);
        t.firstScreen = observer.firstScreen >= 0 ? observer.firstScreen : t.complete;
        t.hits = outcome.hits ? outcome.hits->size() : 0;
        all.push_back(t);
    }
    std::sort(all.begin(), all.end(),
              [](const Timing& a, const Timing& b) { return a.complete < b.complete; });
    return all[all.size() / 2];
}

// The median time of `tool` counting the lines of `file` that hold `needle`, ignoring case,
// in the C.UTF-8 locale; -1 when the tool cannot be run.
double toolMillis(const std::string& tool, const std::string& needle, const std::string& file,
                  int runs) {
    std::vector<double> times;
    // The count goes to a file: GNU grep stops at the first match when its output is
    // /dev/null, which would time something else.
    const std::string command = "LC_ALL=C.UTF-8 " + tool + " -c -i -F -- '" + needle + "' '" +
                                file + "' > /tmp/search_bench_grep.out 2>/dev/null";
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const int status = std::system(command.c_str());
        // grep and rg answer 1 when no line holds the needle.
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
        times.push_back(millis(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

long peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t entries =
        argc > 1 ? static_cast<std::uint32_t>(std::atol(argv[1])) : 1'000'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    const std::string only = argc > 3 ? argv[3] : "";
    setenv("LC_ALL", "en_US.UTF-8", 0);
    // SEARCH_BENCH_NAMES names a file to keep the names in (one per line) after the run.
    const char* keep = std::getenv("SEARCH_BENCH_NAMES");
    const std::string namesFile = keep ? keep : "/tmp/search_bench_names.txt";
    const Built built = buildIndex(entries, namesFile);
    std::printf("entries %u, peak RSS %ld MiB\n", built.index->entryCount(), peakRssMiB());
    std::printf("%-44s %8s %12s %12s %10s %10s\n", "search", "hits", "first 40 ms", "complete ms",
                "grep ms", "rg ms");

    struct Case {
        const char* label;
        bf::SearchRequest request;
        const char* grepNeedle;  // the same substring for grep, when there is one
    };
    auto plain = [](const char* find) {
        bf::SearchRequest r;
        r.FindText = find;
        return r;
    };
    std::vector<Case> cases = {
        {"substring 'a' (a first keystroke)", plain("a"), "a"},
        {"substring 're'", plain("re"), "re"},
        {"substring 'dll'", plain("dll"), "dll"},
        {"substring 'conf'", plain("conf"), "conf"},
        {"substring 'xyzq' (no hit)", plain("xyzq"), "xyzq"},
        {"term with a star 'win*.dll'", plain("win*.dll"), nullptr},
        {"two terms 'report 2'", plain("report 2"), nullptr},
        {"alternatives 'photo|image'", plain("photo|image"), nullptr},
        {"all names '*'", plain("*"), nullptr},
    };
    bf::SearchRequest excluded = plain("re");
    excluded.ExcludeText = "temp";
    cases.push_back({"'re' AND NOT 'temp'", excluded, nullptr});
    bf::SearchRequest inFolder = plain("re");
    inFolder.IncludeFolders = {built.firstFolder + "+"};
    cases.push_back({"'re' in one include folder", inFolder, nullptr});
    bf::SearchRequest bySize = plain("re");
    bySize.Sort = bf::SortKey::Size;
    bySize.Ascending = false;
    cases.push_back({"'re' by size, descending", bySize, nullptr});
    bf::SearchRequest pattern;
    pattern.UseRegex = true;
    pattern.PatternText = "*.d?l";
    cases.push_back({"pattern '*.d?l'", pattern, nullptr});
    pattern.PatternText = "[a-c]*_*.txt";
    cases.push_back({"pattern '[a-c]*_*.txt'", pattern, nullptr});

    for (const Case& c : cases) {
        if (std::string(c.label).find(only) == std::string::npos) continue;
        const Timing t = measure(built.index, c.request, runs);
        char grepText[32] = "";
        char rgText[32] = "";
        if (c.grepNeedle) {
            const double grep = toolMillis("grep", c.grepNeedle, namesFile, runs);
            const double rg = toolMillis("rg", c.grepNeedle, namesFile, runs);
            if (grep >= 0) std::snprintf(grepText, sizeof grepText, "%.1f", grep);
            if (rg >= 0) std::snprintf(rgText, sizeof rgText, "%.1f", rg);
        }
        std::printf("%-44s %8zu %12.1f %12.1f %10s %10s\n", c.label, t.hits, t.firstScreen,
                    t.complete, grepText, rgText);
    }
    std::printf("peak RSS %ld MiB\n", peakRssMiB());
    if (!keep) std::remove(namesFile.c_str());
    return 0;
}
