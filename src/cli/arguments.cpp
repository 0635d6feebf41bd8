#include "cli/arguments.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace bf::cli {

const char* const kUsage =
    "usage: burrowfind-cli scan SOURCE [--partition N]\n"
    "       burrowfind-cli index SOURCE [--partition N] [--reindex] [--dump]\n"
    "       burrowfind-cli find SOURCE [FIND] [--exclude TEXT] [--pattern PATTERN]\n"
    "                 [--sort name|size|created|altered|read] [--descending]\n"
    "                 [--include-folder ENTRY]... [--exclude-folder ENTRY]...\n"
    "                 [--output FILE] [--partition N] [--reindex]\n"
    "       burrowfind-cli drives [SOURCE...]\n"
    "SOURCE: a volume or disk image, a block device, a $MFT file, or a drive letter (C:)\n"
    "FIND: terms joined by spaces (AND) and \"|\" (OR), \"*\" as a wildcard; \"*\" alone lists "
    "all\n"
    "PATTERN: \"*\", \"?\" and [sets], matched against whole names\n"
    "ENTRY: a folder with drive and a flag, e.g. C:\\Windows+ (with subfolders) or C:\\Temp-\n";

namespace {

Error usageError() {
    return Error{EINVAL, kUsage};
}

std::optional<SortKey> sortKeyNamed(std::string_view name) {
    static constexpr std::pair<std::string_view, SortKey> kKeys[] = {
        {"name", SortKey::Name},       {"size", SortKey::Size}, {"created", SortKey::Created},
        {"altered", SortKey::Altered}, {"read", SortKey::Read},
    };
    for (const auto& [text, key] : kKeys) {
        if (name == text) return key;
    }
    return std::nullopt;
}

std::optional<Command> commandNamed(std::string_view name) {
    if (name == "scan") return Command::Scan;
    if (name == "index") return Command::Index;
    if (name == "find") return Command::Find;
    if (name == "drives") return Command::Drives;
    return std::nullopt;
}

}  // namespace

Result<Arguments> parseArguments(std::vector<std::string> args) {
    Arguments parsed;
    if (args.empty()) return usageError();
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") return parsed;
    const std::optional<Command> command = commandNamed(args[0]);
    if (!command) return usageError();
    parsed.command = *command;
    args.erase(args.begin());
    // drives takes every further word as a source, as it stands.
    if (parsed.command == Command::Drives) {
        parsed.sources = std::move(args);
        return parsed;
    }

    const bool scanning = parsed.command == Command::Scan;
    const bool searching = parsed.command == Command::Find;
    SearchRequest& request = parsed.request;
    std::optional<std::string> pattern;
    std::vector<std::string> positional;
    bool optionsEnded = false;  // after "--" every argument is positional ("--" as find text)
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "--") {
            if (optionsEnded) positional.push_back(arg);
            optionsEnded = true;
            continue;
        }
        // Options that take a value; a missing value is a usage error.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string text;
        if (!scanning && arg == "--reindex") {
            parsed.reindex = true;
        } else if (parsed.command == Command::Index && arg == "--dump") {
            parsed.dump = true;
        } else if (searching && arg == "--exclude") {
            if (!value(request.ExcludeText)) return usageError();
        } else if (searching && arg == "--pattern") {
            if (!value(text)) return usageError();
            pattern = text;
        } else if (searching && arg == "--sort") {
            if (!value(text)) return usageError();
            const std::optional<SortKey> key = sortKeyNamed(text);
            if (!key) return usageError();
            request.Sort = *key;
        } else if (searching && arg == "--descending") {
            request.Ascending = false;
        } else if (searching && (arg == "--include-folder" || arg == "--exclude-folder")) {
            // A folder entry is a folder and its flag: never empty.
            if (!value(text) || text.empty()) return usageError();
            (arg == "--include-folder" ? request.IncludeFolders : request.ExcludeFolders)
                .push_back(text);
        } else if (searching && arg == "--output") {
            if (!value(text)) return usageError();
            parsed.output = text;
        } else if (arg == "--partition") {
            if (i + 1 >= args.size()) return usageError();
            char* end = nullptr;
            const long n = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || n < 1 || n > 1024) return usageError();
            parsed.partition = static_cast<int>(n);
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            return usageError();
        } else {
            positional.push_back(arg);
        }
    }
    if (searching) {
        // find SOURCE [FIND], or find SOURCE --pattern PATTERN
        if (positional.empty() || positional.size() > (pattern ? 1u : 2u)) return usageError();
        if (pattern) {
            request.UseRegex = true;
            request.PatternText = *pattern;
        } else if (positional.size() == 2) {
            request.FindText = positional[1];
        }
        parsed.sources.push_back(positional[0]);
        return parsed;
    }
    if (positional.size() != 1) return usageError();
    parsed.sources = std::move(positional);
    return parsed;
}

}  // namespace bf::cli
