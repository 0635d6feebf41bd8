#pragma once

// Running the real burrowfind-cli from a test, as a user runs it from a shell.

#include <string>
#include <vector>

namespace bf::testing {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

struct CliPlace {
    std::string folder;      // the working folder of the run; empty: the test's own
    std::string stdoutPath;  // standard output goes to this file (not read back); empty: a pipe
};

// Runs the CLI with `args` as its argument list (no shell); standard error goes to a file so
// that a large output on standard output cannot dead-lock the two pipes.
CliRun runCli(const std::vector<std::string>& args, const CliPlace& place = {});

// The path of an unpacked fixture image.
std::string fixture(const std::string& name);

std::vector<std::string> lines(const std::string& text);

}  // namespace bf::testing
