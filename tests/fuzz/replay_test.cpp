// Every fuzz target on its seeds (the fixtures cut down, made by make_fuzz_seeds) and on the
// crashing inputs that fuzzing found and that are committed in regressions/<target>/: each
// must run through without a crash, a sanitizer report or a broken property (fuzz_check.h).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_targets.h"

namespace bf::fuzz {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Test names and messages show a target by its name.
void PrintTo(const Target& target, std::ostream* out) {
    *out << target.name;
}

namespace {

std::vector<fs::path> inputsIn(const fs::path& folder) {
    std::vector<fs::path> inputs;
    if (!fs::is_directory(folder)) return inputs;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
            inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

std::size_t replay(const Target& target, const fs::path& input) {
    std::ifstream in(input, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << input;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    return target.run(bytes);
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

// The seeds are valid volumes, disks, cache files and searches: a volume seed gives a
// non-empty index, and the searches of the seeds find something.
TEST_P(FuzzReplay, RunsEverySeed) {
    const Target& target = GetParam();
    const std::vector<fs::path> seeds = inputsIn(fs::path(BURROWFIND_FUZZ_SEEDS_DIR) / target.name);
    ASSERT_FALSE(seeds.empty()) << "no seeds for " << target.name << " in "
                                << BURROWFIND_FUZZ_SEEDS_DIR;
    std::size_t total = 0;
    for (const fs::path& seed : seeds) {
        const std::size_t got = replay(target, seed);
        if (target.builds) {
            EXPECT_GT(got, 0u) << seed.string() << " gives an empty index";
        }
        total += got;
    }
    EXPECT_GT(total, 0u);
}

TEST_P(FuzzReplay, RunsEveryCommittedCrash) {
    const std::vector<fs::path> crashes =
        inputsIn(fs::path(BURROWFIND_FUZZ_REGRESSIONS_DIR) / GetParam().name);
    if (crashes.empty()) GTEST_SKIP() << "no crashing input committed for " << GetParam().name;
    for (const fs::path& crash : crashes) {
        SCOPED_TRACE(crash.string());
        replay(GetParam(), crash);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace bf::fuzz
