#pragma once

// The command line of burrowfind-cli, read into what the commands need. A command line that
// does not fit is a usage error: the caller shows kUsage on standard error and exits with 2.

#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "search/search_walk.h"

namespace bf::cli {

extern const char* const kUsage;

enum class Command { Help, Scan, Index, Find, Drives };

struct Arguments {
    Command command = Command::Help;
    // The SOURCE of scan, index and find; every source of drives (possibly none).
    std::vector<std::string> sources;
    std::optional<int> partition;
    bool reindex = false;  // index, find
    bool dump = false;     // index
    // find: what to look for, and where the result list goes (standard output when empty).
    SearchRequest request;
    std::optional<std::string> output;
};

// Reads argv[1...]. Fails with kUsage as the message when the words make no command. No
// words at all are a usage error too; Help is asked for by "-h", "--help" or "help".
Result<Arguments> parseArguments(std::vector<std::string> args);

}  // namespace bf::cli
