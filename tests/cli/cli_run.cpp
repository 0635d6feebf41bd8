/*
 * Starts the CLI as a child process and brings its exit status and both output streams back as
 * text. The child points its streams at their targets, changes folder and calls exec. The parent
 * drains the pipe to its end before it waits, because a child that fills the pipe blocks until
 * someone reads it, and waiting first would hang both.
 */
#include "cli/cli_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace bf::testing {

namespace {

std::string slurp(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

}  // namespace

CliRun runCli(const std::vector<std::string>& args, const CliPlace& place) {
    std::vector<char*> argv;
    std::string program = BURROWFIND_CLI;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    char errPath[] = "/tmp/burrowfind-cli-stderr-XXXXXX";
    const int errFd = ::mkstemp(errPath);
    int out[2];
    if (errFd < 0 || ::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!place.stdoutPath.empty()) {
            const int fd = ::open(place.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) ::_exit(126);
            ::dup2(fd, STDOUT_FILENO);
        } else {
            ::dup2(out[1], STDOUT_FILENO);
        }
        ::dup2(errFd, STDERR_FILENO);
        ::close(out[0]);
        if (!place.folder.empty() && ::chdir(place.folder.c_str()) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    CliRun run;
    // The read ends once no write end is open, hence the close of the parent's own copy above.
    run.out = slurp(out[0]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run killed by a signal gives 128 plus its number, as in a shell: signal 9 gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::lseek(errFd, 0, SEEK_SET);
    run.err = slurp(errFd);
    ::close(errFd);
    ::unlink(errPath);
    return run;
}

std::string fixture(const std::string& name) {
    return std::string(BURROWFIND_UNPACKED_DIR) + "/" + name;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

}  // namespace bf::testing
