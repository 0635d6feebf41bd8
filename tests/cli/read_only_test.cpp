// burrowfind-cli never writes to the source it reads. `scan`, `index` and the extraction of
// files run under strace on a copy of a fixture image: every open of the image must be
// read-only, no write-family call may reach its descriptor, and every file written or created
// must lie in the cache folder ($XDG_CACHE_HOME); afterwards the image holds the same bytes,
// times and size.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every call that can create, change or remove a file, or open one for that.
constexpr const char* kTracedCalls =
    "trace=open,openat,openat2,creat,write,pwrite64,writev,pwritev,pwritev2,truncate,ftruncate,"
    "fallocate,copy_file_range,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,link,"
    "linkat,symlink,symlinkat,mknod,mknodat,chmod,fchmod,fchmodat,chown,fchown,fchownat,lchown,"
    "utimensat,mmap";

// Calls whose first argument is the descriptor they change.
const std::set<std::string> kDescriptorWrites = {
    "write",     "pwrite64",  "writev", "pwritev", "pwritev2",
    "ftruncate", "fallocate", "fchmod", "fchown",  "copy_file_range"};
// Calls that change the file system by name.
const std::set<std::string> kPathChanges = {
    "truncate", "rename",   "renameat", "renameat2", "unlink",    "unlinkat", "mkdir",
    "mkdirat",  "link",     "linkat",   "symlink",   "symlinkat", "mknod",    "mknodat",
    "chmod",    "fchmodat", "chown",    "fchownat",  "lchown",    "utimensat"};

std::optional<std::string> findStrace() {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "strace";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

// One call of an strace -f -y trace: "PID name(arguments) = result", with every descriptor
// argument followed by its path in angle brackets.
struct Call {
    std::string name;
    std::string arguments;
    std::string result;
};

// Joins the halves of calls that other threads interrupted ("<unfinished ...>" and
// "<... name resumed>") and drops signals and exits. A line that is none of these goes to
// `unknown` when given: a call the parser cannot read must not pass unseen.
std::vector<Call> parseTrace(const std::vector<std::string>& lines,
                             std::vector<std::string>* unknown = nullptr) {
    static const std::regex event(R"(^\d+\s+(---|\+\+\+) .*$)");
    static const std::regex whole(R"(^(\d+)\s+(\w+)\((.*)\)\s+=\s+(.*)$)");
    static const std::regex unfinished(R"(^(\d+)\s+(\w+)\((.*) <unfinished \.\.\.>$)");
    static const std::regex resumed(R"(^(\d+)\s+<\.\.\. (\w+) resumed>(.*)\)\s+=\s+(.*)$)");
    std::vector<Call> calls;
    std::map<std::string, Call> pending;  // by thread
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, whole)) {
            calls.push_back({m[2], m[3], m[4]});
        } else if (std::regex_match(line, m, unfinished)) {
            pending[m[1]] = {m[2], m[3], ""};
        } else if (std::regex_match(line, m, resumed)) {
            Call call = pending[m[1]];
            pending.erase(m[1]);
            calls.push_back({m[2], call.arguments + std::string(m[3]), m[4]});
        } else if (!std::regex_match(line, event) && unknown != nullptr) {
            unknown->push_back(line);
        }
    }
    for (auto& [thread, call] : pending) calls.push_back(call);  // never returned: no result
    return calls;
}

// The quoted strings of an argument list, unescaped only as far as paths need.
std::vector<std::string> quotedPaths(const std::string& arguments) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != '"') continue;
        std::string path;
        for (++i; i < arguments.size() && arguments[i] != '"'; ++i) {
            if (arguments[i] == '\\' && i + 1 < arguments.size()) ++i;
            path += arguments[i];
        }
        paths.push_back(path);
    }
    return paths;
}

// The path that strace -y shows after the first descriptor argument ("3</tmp/x.img>").
std::optional<std::string> descriptorPath(const std::string& arguments, int& fd) {
    static const std::regex decorated(R"(^(-?\d+)<([^>]*)>)");
    std::smatch m;
    if (!std::regex_search(arguments, m, decorated)) return std::nullopt;
    fd = std::stoi(m[1]);
    return m[2];
}

// What a trace shows of the run: each call that breaks the promise, and whether the source
// was opened and a cache file written at all (so that a trace that saw nothing cannot pass).
class TraceVerdict {
public:
    TraceVerdict(fs::path source, fs::path cacheFolder, fs::path workingFolder)
        : m_source(std::move(source)),
          m_cache(std::move(cacheFolder)),
          m_cwd(std::move(workingFolder)) {}

    void check(const std::vector<Call>& calls) {
        for (const Call& call : calls) checkCall(call);
    }

    std::vector<std::string> violations;
    bool sourceOpened = false;
    bool cacheWritten = false;

private:
    fs::path absolute(const std::string& path) const {
        return fs::path(path).is_absolute() ? fs::path(path).lexically_normal()
                                            : (m_cwd / path).lexically_normal();
    }
    bool isSource(const std::string& path) const { return absolute(path) == m_source; }
    // The cache folder itself (made when missing) or anything in it.
    bool inCache(const std::string& path) const {
        const std::string p = absolute(path).string();
        const std::string folder = m_cache.string() + "/";
        return p == m_cache.string() || p.compare(0, folder.size(), folder) == 0;
    }
    static bool isTerminalOrNull(const std::string& path) {
        return path == "/dev/null" || path == "/dev/tty" || path.rfind("/dev/pts/", 0) == 0;
    }
    void flag(const Call& call, const std::string& why) {
        violations.push_back(why + ": " + call.name + "(" + call.arguments + ") = " + call.result);
    }

    void checkCall(const Call& call) {
        const bool failed = call.result.rfind("-1", 0) == 0;
        if (call.name == "open" || call.name == "openat" || call.name == "openat2" ||
            call.name == "creat") {
            const std::vector<std::string> paths = quotedPaths(call.arguments);
            if (paths.empty()) return;
            const std::string flags = call.arguments.substr(call.arguments.rfind('"') + 1);
            const bool writing =
                call.name == "creat" ||
                std::regex_search(flags, std::regex(R"(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND)"));
            if (isSource(paths.front())) {
                sourceOpened = true;
                if (writing || flags.find("O_RDONLY") == std::string::npos) {
                    flag(call, "the source is opened other than read-only");
                }
            } else if (writing && !failed && !inCache(paths.front()) &&
                       !isTerminalOrNull(paths.front())) {
                flag(call, "a file outside the cache folder is opened for writing");
            } else if (writing && !failed && inCache(paths.front())) {
                cacheWritten = true;
            }
            return;
        }
        int fd = -1;
        const std::optional<std::string> target = descriptorPath(call.arguments, fd);
        if (kDescriptorWrites.count(call.name) > 0) {
            if (!target) {
                flag(call, "a write to a descriptor strace could not name");
            } else if (isSource(*target)) {
                flag(call, "a write reaches the source");
            } else if (fd != STDOUT_FILENO && fd != STDERR_FILENO && !inCache(*target) &&
                       !isTerminalOrNull(*target) && target->rfind("pipe:", 0) != 0 &&
                       target->rfind("anon_inode:", 0) != 0) {
                flag(call, "a write outside the cache folder");
            }
            return;
        }
        if (call.name == "mmap") {
            const bool shared = call.arguments.find("MAP_SHARED") != std::string::npos;
            const bool writable = call.arguments.find("PROT_WRITE") != std::string::npos;
            const std::size_t at = call.arguments.find('<');
            if (shared && writable && at != std::string::npos &&
                isSource(call.arguments.substr(at + 1, call.arguments.find('>', at) - at - 1))) {
                flag(call, "the source is mapped for writing");
            }
            return;
        }
        if (kPathChanges.count(call.name) > 0) {
            for (const std::string& path : quotedPaths(call.arguments)) {
                if (isSource(path)) {
                    flag(call, "the source is changed by name");
                } else if (!failed && !inCache(path)) {
                    flag(call, "a change outside the cache folder");
                }
            }
            if (target && isSource(*target)) flag(call, "the source is changed");
        }
    }

    fs::path m_source;
    fs::path m_cache;
    fs::path m_cwd;
};

struct FileState {
    std::string bytes;
    struct timespec modified {};
    struct timespec changed {};
    off_t size = 0;
};

FileState stateOf(const fs::path& path) {
    FileState state;
    std::ifstream in(path, std::ios::binary);
    state.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        state.modified = st.st_mtim;
        state.changed = st.st_ctim;
        state.size = st.st_size;
    }
    return state;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

class ReadOnlyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<std::string> found = findStrace();
        if (!found) GTEST_SKIP() << "strace is not installed: the read-only check needs it";
        strace = *found;
        std::string pattern = (fs::temp_directory_path() / "burrowfind-read-only-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        cache = folder / "cache";
    }
    void TearDown() override {
        std::error_code ec;
        if (!folder.empty()) fs::remove_all(folder, ec);
    }

    // A copy of the fixture, so that a fault here can never damage the image other tests read.
    fs::path copyOf(const std::string& fixture) {
        const fs::path image = folder / fixture;
        fs::copy_file(fs::path(BURROWFIND_UNPACKED_DIR) / fixture, image);
        return image;
    }

    // Runs the CLI with `args` under strace, in `folder`, standard output and error to files;
    // answers the exit status and the trace's lines.
    int runTraced(const std::vector<std::string>& args, std::vector<std::string>& trace) {
        const fs::path traceFile = folder / "trace";
        std::vector<std::string> argv = {strace,        "-f",         "-qq", "-y",
                                         "-e",          kTracedCalls, "-o",  traceFile.string(),
                                         BURROWFIND_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open((folder / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open((folder / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
                ::dup2(err, STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0 ||
                ::setenv("XDG_CACHE_HOME", cache.c_str(), 1) != 0) {
                ::_exit(126);
            }
            // LeakSanitizer stops the process with ptrace, which strace already holds: in the
            // sanitizer build the traced CLI runs without it (the CLI tests check for leaks).
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string options =
                std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::ifstream in(traceFile);
        trace.clear();
        for (std::string line; std::getline(in, line);) trace.push_back(line);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string errors() const {
        std::ifstream in(folder / "stderr");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Runs each command on the image and checks its trace; then the image must be as before.
    void checkCommands(const fs::path& image,
                       const std::vector<std::vector<std::string>>& commands) {
        const FileState before = stateOf(image);
        ASSERT_GT(before.bytes.size(), 0u);
        bool anyCacheWritten = false;
        for (const std::vector<std::string>& args : commands) {
            std::string command = "burrowfind-cli";
            for (const std::string& a : args) command += " " + a;
            SCOPED_TRACE(command);
            std::vector<std::string> trace;
            const int status = runTraced(args, trace);
            ASSERT_EQ(status, 0) << errors();
            TraceVerdict verdict(image, cache, folder);
            std::vector<std::string> unknown;
            verdict.check(parseTrace(trace, &unknown));
            for (const std::string& line : unknown)
                ADD_FAILURE() << "a trace line not understood: " << line;
            EXPECT_TRUE(verdict.sourceOpened) << "the trace shows no open of " << image;
            for (const std::string& v : verdict.violations) ADD_FAILURE() << v;
            anyCacheWritten = anyCacheWritten || verdict.cacheWritten;
        }
        // The first index build saves the cache file: the trace must have seen it written.
        EXPECT_TRUE(anyCacheWritten) << "no write into " << cache << " was traced";
        const FileState after = stateOf(image);
        EXPECT_TRUE(after.bytes == before.bytes) << image << " changed";
        EXPECT_EQ(after.size, before.size);
        EXPECT_TRUE(sameTime(after.modified, before.modified)) << "its modification time changed";
        EXPECT_TRUE(sameTime(after.changed, before.changed)) << "its status change time changed";
    }

    std::string strace;
    fs::path folder;
    fs::path cache;
};

TEST_F(ReadOnlyTest, ScanAndIndexOfAVolumeOnlyReadIt) {
    const fs::path image = copyOf("basic.img");
    checkCommands(image, {{"scan", image.string()},
                          {"index", image.string()},                 // scans and saves the cache
                          {"index", image.string()},                 // reads the cache back
                          {"index", image.string(), "--reindex"}});  // deletes and saves again
}

TEST_F(ReadOnlyTest, ScanAndIndexOfAPartitionOfADiskOnlyReadTheDisk) {
    const fs::path image = copyOf("disk_gpt.img");
    checkCommands(image, {{"scan", image.string(), "--partition", "3"},
                          {"index", image.string(), "--partition", "3"},
                          {"index", image.string(), "--partition", "1"}});
}

// Extraction reads the volume as the scan does; its copies are the only files it writes (here
// into the cache folder, the one place the verdict lets a run write to).
TEST_F(ReadOnlyTest, ExtractionOnlyReadsTheVolume) {
    const fs::path image = copyOf("basic.img");
    checkCommands(
        image, {{"extract", image.string(), "\\big.bin", "--output", (cache / "big.bin").string()},
                {"extract", image.string(), "/Compressed/compressible.txt", "--output",
                 (cache / "compressible.txt").string()},
                {"find", image.string(), "*.docx", "--extract-to", (cache / "copies").string()}});
    EXPECT_EQ(fs::file_size(cache / "big.bin"), 5000u);
    EXPECT_TRUE(fs::exists(cache / "copies" / "Documents" / "letter.docx"));
}

// The verdict on single calls, so that every rule above is known to catch what it is for.
TEST(ReadOnlyTrace, EachRuleFlagsTheCallItIsFor) {
    const fs::path source = "/work/d.img";
    const fs::path cache = "/work/cache";
    const struct {
        std::string line;
        bool violation;
    } cases[] = {
        {R"(7 openat(AT_FDCWD</w>, "/work/d.img", O_RDONLY|O_CLOEXEC) = 3</work/d.img>)", false},
        {R"(7 openat(AT_FDCWD</w>, "/work/d.img", O_RDWR|O_CLOEXEC) = 3</work/d.img>)", true},
        {R"(7 openat(AT_FDCWD</w>, "/work/d.img", O_WRONLY|O_TRUNC) = -1 EACCES (Permission denied))",
         true},
        {R"(7 open("d.img", O_RDONLY|O_CREAT, 0600) = 3</work/d.img>)", true},
        {R"(7 creat("/work/d.img", 0600) = 3</work/d.img>)", true},
        {R"(7 openat(AT_FDCWD</w>, "/work/cache/c.zbin.X", O_RDWR|O_CREAT|O_EXCL, 0600) = 4</work/cache/c.zbin.X>)",
         false},
        {R"(7 openat(AT_FDCWD</w>, "/work/other", O_WRONLY|O_CREAT, 0600) = 4</work/other>)", true},
        {R"(7 openat(AT_FDCWD</w>, "/work/cache/../other", O_WRONLY|O_CREAT, 0600) = 4</work/other>)",
         true},
        {R"(7 write(3</work/d.img>, "x", 1) = -1 EBADF (Bad file descriptor))", true},
        {R"(7 pwrite64(3</work/d.img>, "x", 1, 0) = 1)", true},
        {R"(7 write(4</work/cache/c.zbin.X>, "x\234", 2) = 2)", false},
        {R"(7 write(2</tmp/err>, "done\n", 5) = 5)", false},
        {R"(7 write(5</work/other>, "x", 1) = 1)", true},
        {R"(7 ftruncate(3</work/d.img>, 0) = -1 EINVAL (Invalid argument))", true},
        {R"(7 mmap(NULL, 4096, PROT_READ, MAP_PRIVATE, 3</work/d.img>, 0) = 0x7f0000000000)",
         false},
        {R"(7 mmap(NULL, 4096, PROT_READ|PROT_WRITE, MAP_SHARED, 3</work/d.img>, 0) = 0x7f0000000000)",
         true},
        {R"(7 rename("/work/cache/c.zbin.X", "/work/cache/c.zbin") = 0)", false},
        {R"(7 rename("/work/cache/c.zbin.X", "/work/d.img") = -1 EXDEV (Invalid cross-device link))",
         true},
        {R"(7 unlink("/work/cache/c.zbin") = 0)", false},
        {R"(7 unlink("/work/elsewhere") = 0)", true},
        {R"(7 mkdir("/work", 0700) = -1 EEXIST (File exists))", false},
        {R"(7 mkdir("/work/new", 0700) = 0)", true},
        {R"(7 mkdir("/work/cache", 0700) = 0)", false},
        {R"(7 mkdir("/work/cachet", 0700) = 0)", true},
        {R"(7 utimensat(3</work/d.img>, NULL, NULL, 0) = 0)", true},
    };
    for (const auto& c : cases) {
        TraceVerdict verdict(source, cache, "/work");
        verdict.check(parseTrace({c.line}));
        EXPECT_EQ(!verdict.violations.empty(), c.violation) << c.line;
    }
    // A call split by another thread is judged whole.
    TraceVerdict split(source, cache, "/work");
    split.check(
        parseTrace({R"(7 pwrite64(3</work/d.img>, "x", 1, 0 <unfinished ...>)",
                    R"(8 write(2</tmp/err>, "a", 1) = 1)", R"(7 <... pwrite64 resumed>) = 1)"}));
    EXPECT_EQ(split.violations.size(), 1u);
    // Signals are no calls; anything else unreadable is reported.
    std::vector<std::string> unknown;
    parseTrace({"7 --- SIGCHLD {si_signo=SIGCHLD} ---", "7 write(1</dev/null>, \"x\", 1"},
               &unknown);
    EXPECT_EQ(unknown, std::vector<std::string>{"7 write(1</dev/null>, \"x\", 1"});
}

}  // namespace
