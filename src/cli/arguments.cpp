#include "cli/arguments.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace bf::cli {

const char* const kUsage =
    "usage: burrowfind-cli scan SOURCE [--partition N] [--deleted] [--streams]\n"
    "       burrowfind-cli index SOURCE [--partition N] [--reindex] [--dump [--deleted]\n"
    "                 [--streams]]\n"
    "       burrowfind-cli find SOURCE [FIND] [--exclude TEXT] [--pattern PATTERN]\n"
    "                 [--sort name|size|created|altered|read] [--descending]\n"
    "                 [--include-folder ENTRY]... [--exclude-folder ENTRY]...\n"
    "                 [--deleted] [--streams] [--format semicolon|csv|json|body]\n"
    "                 [--output FILE] [--extract-to DIR [--force]] [--partition N] [--reindex]\n"
    "       burrowfind-cli extract SOURCE WHAT [--stream NAME] [--output FILE|-] [--force]\n"
    "                 [--partition N] [--reindex]\n"
    "       burrowfind-cli drives [--watch] [SOURCE...]\n"
    "       burrowfind-cli --help | --version\n"
    "SOURCE: a volume or disk image, a block device, a $MFT file, or a drive letter (C:)\n"
    "FIND: terms joined by spaces (AND) and \"|\" (OR), \"*\" as a wildcard; \"*\" alone lists "
    "all\n"
    "PATTERN: \"*\", \"?\" and [sets], matched against whole names\n"
    "ENTRY: a folder with drive and a flag, e.g. C:\\Windows+ (with subfolders) or C:\\Temp-\n"
    "WHAT: a path as find prints it, in quotes: 'C:\\Documents\\letter.txt' (the drive the\n"
    "      source got) or '\\Documents\\letter.txt'; or with \"/\": /Documents/letter.txt;\n"
    "      case is ignored when one file matches; or a file record number: #1234\n"
    "extract writes WHAT's data to FILE (\"-\": standard output), by default to a file of its\n"
    "own name in the current folder. --extract-to copies every hit into DIR under its path.\n"
    "A copy appears only once complete; an existing file is kept unless --force replaces it.\n"
    "--deleted adds the deleted files and folders whose records still name them (find marks\n"
    "their Attribute cell \" deleted\"), --streams the named data streams (\"name:stream\").\n"
    "--format: the list (semicolon, the default), or every field of each hit as CSV, JSON\n"
    "lines, or bodyfile lines for a timeline.\n"
    "scan --deleted / --streams add the deleted files and folders / the named streams, each\n"
    "line with a 12th column of its kind (deleted, deleted-folder, deleted-stream, stream)\n"
    "and a 13th of its full path.\n"
    "drives --watch goes on after the list and writes a line for each NTFS drive that comes\n"
    "(\"+ D:...\") or goes (\"- D:...\"), until interrupted.\n";

namespace {

Error usageError() {
    return Error{EINVAL, kUsage};
}

// Matches the whole word with case respected, so "size" gives SortKey::Size while "Size" gives
// nothing, which readOption turns into a bad option.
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

// Help and Version are absent because parseArguments recognises their several spellings before it
// calls this.
std::optional<Command> commandNamed(std::string_view name) {
    if (name == "scan") return Command::Scan;
    if (name == "index") return Command::Index;
    if (name == "find") return Command::Find;
    if (name == "extract") return Command::Extract;
    if (name == "drives") return Command::Drives;
    return std::nullopt;
}

// What readOption made of one word.
enum class OptionRead {
    Taken,       // an option (and its value, if it takes one) of this command
    Positional,  // not an option: a source or a find text
    Bad,         // an unknown option, one of another command, or a missing or bad value
};

// Reads the word at args[i] as an option of parsed.command into `parsed` (a pattern into
// `pattern`), moving i past the value of an option that takes one.
OptionRead readOption(const std::vector<std::string>& args, std::size_t& i, Arguments& parsed,
                      std::optional<std::string>& pattern) {
    const std::string& arg = args[i];
    const bool scanning = parsed.command == Command::Scan;
    const bool searching = parsed.command == Command::Find;
    const bool extracting = parsed.command == Command::Extract;
    SearchRequest& request = parsed.request;
    // The value of an option that takes one; nothing when the words end first.
    auto value = [&]() -> std::optional<std::string> {
        if (i + 1 >= args.size()) return std::nullopt;
        return args[++i];
    };
    if (!scanning && arg == "--reindex") {
        parsed.reindex = true;
    } else if (parsed.command == Command::Index && arg == "--dump") {
        parsed.dump = true;
    } else if ((scanning || searching || parsed.command == Command::Index) && arg == "--deleted") {
        parsed.forensic.deleted = true;
    } else if ((scanning || searching || parsed.command == Command::Index) && arg == "--streams") {
        parsed.forensic.streams = true;
    } else if (searching && arg == "--format") {
        const std::optional<std::string> text = value();
        const std::optional<ListFormat> format = text ? listFormatNamed(*text) : std::nullopt;
        if (!format) return OptionRead::Bad;
        parsed.format = *format;
    } else if (searching && arg == "--exclude") {
        const std::optional<std::string> text = value();
        if (!text) return OptionRead::Bad;
        request.ExcludeText = *text;
    } else if (searching && arg == "--pattern") {
        pattern = value();
        if (!pattern) return OptionRead::Bad;
    } else if (searching && arg == "--sort") {
        const std::optional<std::string> text = value();
        const std::optional<SortKey> key = text ? sortKeyNamed(*text) : std::nullopt;
        if (!key) return OptionRead::Bad;
        request.Sort = *key;
    } else if (searching && arg == "--descending") {
        request.Ascending = false;
    } else if (searching && (arg == "--include-folder" || arg == "--exclude-folder")) {
        // A folder entry is a folder and its flag: never empty.
        const std::optional<std::string> text = value();
        if (!text || text->empty()) return OptionRead::Bad;
        (arg == "--include-folder" ? request.IncludeFolders : request.ExcludeFolders)
            .push_back(*text);
    } else if ((searching || extracting) && arg == "--output") {
        parsed.output = value();
        if (!parsed.output || parsed.output->empty()) return OptionRead::Bad;
    } else if (extracting && arg == "--stream") {
        const std::optional<std::string> text = value();
        if (!text || text->empty()) return OptionRead::Bad;
        parsed.stream = *text;
    } else if (searching && arg == "--extract-to") {
        parsed.extractTo = value();
        if (!parsed.extractTo || parsed.extractTo->empty()) return OptionRead::Bad;
    } else if ((searching || extracting) && arg == "--force") {
        parsed.force = true;
    } else if (arg == "--partition") {
        const std::optional<std::string> text = value();
        if (!text) return OptionRead::Bad;
        char* end = nullptr;
        const long n = std::strtol(text->c_str(), &end, 10);
        if (*end != '\0' || n < 1 || n > 1024) return OptionRead::Bad;
        parsed.partition = static_cast<int>(n);
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
        return OptionRead::Bad;
    } else {
        return OptionRead::Positional;
    }
    return OptionRead::Taken;
}

// Places the words that are not options: find SOURCE [FIND], find SOURCE --pattern PATTERN,
// extract SOURCE WHAT, and SOURCE alone for scan and index.
Result<Arguments> placePositionals(Arguments parsed, std::vector<std::string> positional,
                                   std::optional<std::string> pattern) {
    if (parsed.command == Command::Extract) {
        if (positional.size() != 2 || positional[1].empty()) return usageError();
        parsed.sources.push_back(positional[0]);
        parsed.what = positional[1];
        return parsed;
    }
    if (parsed.command == Command::Find) {
        // --force only says what --extract-to does with existing files.
        if (parsed.force && !parsed.extractTo) return usageError();
        // Copies are made of files in use only: a deleted file's clusters may hold other data.
        if (parsed.extractTo && (parsed.forensic.deleted || parsed.forensic.streams))
            return usageError();
        if (positional.empty() || positional.size() > (pattern ? 1u : 2u)) return usageError();
        if (pattern) {
            parsed.request.UseRegex = true;
            parsed.request.PatternText = *pattern;
        } else if (positional.size() == 2) {
            parsed.request.FindText = positional[1];
        }
        parsed.sources.push_back(positional[0]);
        return parsed;
    }
    // The forensic entries of an index are only seen in its dump.
    if (parsed.command == Command::Index && !parsed.dump &&
        (parsed.forensic.deleted || parsed.forensic.streams))
        return usageError();
    if (positional.size() != 1) return usageError();
    parsed.sources = std::move(positional);
    return parsed;
}

}  // namespace

Result<Arguments> parseArguments(std::vector<std::string> args) {
    Arguments parsed;
    if (args.empty()) return usageError();
    // A default Arguments already carries Command::Help. These words count only in first place:
    // "scan --help" is an unknown option and gives the usage error.
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") return parsed;
    if (args[0] == "-V" || args[0] == "--version") {
        parsed.command = Command::Version;
        return parsed;
    }
    const std::optional<Command> command = commandNamed(args[0]);
    if (!command) return usageError();
    parsed.command = *command;
    args.erase(args.begin());
    // drives takes every further word as a source, as it stands, after an optional --watch.
    if (parsed.command == Command::Drives) {
        // Only the first word after the command is compared, so in "drives D: --watch" both words
        // become sources.
        if (!args.empty() && args[0] == "--watch") {
            parsed.watch = true;
            args.erase(args.begin());
        }
        parsed.sources = std::move(args);
        return parsed;
    }

    std::optional<std::string> pattern;
    std::vector<std::string> positional;
    bool optionsEnded = false;  // after "--" every argument is positional ("--" as find text)
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (optionsEnded || args[i] == "--") {
            // The first "--" is dropped and later ones are kept: "find disk.img -- --" searches
            // for "--".
            if (optionsEnded) positional.push_back(args[i]);
            optionsEnded = true;
            continue;
        }
        switch (readOption(args, i, parsed, pattern)) {
            case OptionRead::Taken:
                break;
            case OptionRead::Positional:
                // readOption moves i only for an option with a value, so args[i] is still the word
                // it was asked about.
                positional.push_back(args[i]);
                break;
            case OptionRead::Bad:
                return usageError();
        }
    }
    return placePositionals(std::move(parsed), std::move(positional), std::move(pattern));
}

}  // namespace bf::cli
