#pragma once

// The command line of burrowfind-cli, read into what the commands need. A command line that
// does not fit is a usage error: the caller shows kUsage on standard error and exits with 2.

#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "search/list_export.h"
#include "search/search_walk.h"
#include "volume/forensic_records.h"

namespace bf::cli {

extern const char* const kUsage;

enum class Command { Help, Version, Scan, Index, Find, Extract, Drives };

struct Arguments {
    Command command = Command::Help;
    // The SOURCE of scan, index, find and extract; every source of drives (possibly none).
    std::vector<std::string> sources;
    std::optional<int> partition;
    bool reindex = false;  // index, find, extract
    bool dump = false;     // index
    // scan, index, find: the forensic entries too (--deleted, --streams): deleted files
    // and folders, named streams.
    ForensicWanted forensic;
    ListFormat format = ListFormat::Semicolon;  // find --format
    // find: what to look for, and where the result list goes (standard output when empty).
    // extract: where the data goes ("-": standard output; none: a file of its own name).
    SearchRequest request;
    std::optional<std::string> output;
    // extract: the file (a path or "#RECORD") and the stream (empty: the file's data).
    std::string what;
    std::string stream;
    std::optional<std::string> extractTo;  // find: the folder the hits are copied into
    bool force = false;                    // extract, find --extract-to: replace existing files
    bool watch = false;                    // drives --watch: then tell the drives that come and go
};

// Reads argv[1...]. Fails with kUsage as the message when the words make no command. No
// words at all are a usage error too; Help is asked for by "-h", "--help" or "help", Version
// by "-V" or "--version".
Result<Arguments> parseArguments(std::vector<std::string> args);

}  // namespace bf::cli
