#include "platform/device_access.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/udisks.h"

extern char** environ;

namespace bf::platform {
namespace {

bool hasValue(const char* variable) {
    return variable != nullptr && *variable != '\0';
}

// polkit's text agent, started for this process when it runs in a terminal, and stopped when
// the process ends.
class TerminalAgent {
public:
    ~TerminalAgent() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // Starts `pkttyagent --process <our pid>` once, so that polkit asks this terminal about
    // this process's calls. In a graphical session it is started with --fallback: the
    // desktop's agent, which answers for the whole session, stays in charge and the terminal
    // is asked only where none runs. (polkit ignores fallback agents of processes that belong to
    // no login session, so outside one the agent has to be a full one.) Waits until the agent
    // has registered (it closes the descriptor given with --notify-fd) or has given up. Nothing
    // happens when standard input is not a terminal or pkttyagent is not installed: polkit then
    // refuses, and the refusal says what would give access.
    void startOnce() {
        if (m_tried) return;
        m_tried = true;
        if (::isatty(STDIN_FILENO) != 1) return;
        const char* const candidates[] = {"/usr/bin/pkttyagent", "/bin/pkttyagent"};
        const char* agent = nullptr;
        for (const char* c : candidates) {
            if (::access(c, X_OK) == 0) {
                agent = c;
                break;
            }
        }
        if (agent == nullptr) return;
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        UniqueFd readEnd(pipeFds[0]);
        UniqueFd writeEnd(pipeFds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The write end has to survive the exec under a number the agent is told.
        constexpr int kNotifyFd = 3;
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), kNotifyFd);
        const std::string pid = std::to_string(::getpid());
        const std::string notify = std::to_string(kNotifyFd);
        const bool desktop =
            hasValue(std::getenv("DISPLAY")) || hasValue(std::getenv("WAYLAND_DISPLAY"));
        std::vector<char*> argv = {const_cast<char*>(agent), const_cast<char*>("--process"),
                                   const_cast<char*>(pid.c_str()), const_cast<char*>("--notify-fd"),
                                   const_cast<char*>(notify.c_str())};
        if (desktop) argv.push_back(const_cast<char*>("--fallback"));
        argv.push_back(nullptr);
        pid_t child = -1;
        const int spawned = ::posix_spawn(&child, agent, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        writeEnd.reset();
        if (spawned != 0) return;
        m_pid = child;
        // EOF on the read end: registered (descriptor closed) or exited (refused, e.g. another
        // agent holds the session). Either way the call may go ahead.
        pollfd p{readEnd.get(), POLLIN, 0};
        for (int waited = 0; waited < 50; ++waited) {
            const int r = ::poll(&p, 1, 100);
            if (r > 0) {
                char byte;
                if (::read(readEnd.get(), &byte, 1) <= 0) break;
            } else if (r < 0 && errno != EINTR) {
                break;
            }
        }
    }

private:
    bool m_tried = false;
    pid_t m_pid = -1;
};

// What the process knows about reaching devices through udisks2.
struct AccessState {
    std::mutex mutex;
    DeviceAccessPolicy policy;
    // Descriptors udisks2 granted, by the device's resolved path; each opening reads a copy.
    std::map<std::string, UniqueFd> granted;
    // The connection the descriptors are asked on, made at the first question.
    std::unique_ptr<UdisksClient> client;
    TerminalAgent agent;
};

AccessState& state() {
    static AccessState s;
    return s;
}

std::string resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

bool isAccessError(int code) {
    return code == EACCES || code == EPERM;
}

bool isBlockDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// Whether a descriptor granted earlier is still of the device that `path` names now: a disk
// pulled out and another plugged in may get the same name, and a different device number.
bool stillNamedBy(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_rdev == named.st_rdev;
}

// Why udisks2 did not help, and what would.
Error refusal(const Error& direct, const Error& udisks) {
    std::string why;
    switch (udisks.code) {
        case kUdisksNotAuthorized:
            why = "polkit did not allow udisks2 to open it for this user";
            break;
        case kUdisksDismissed:
            why = "the password prompt was cancelled";
            break;
        default:  // no udisks2, or it failed: its own words
            why = udisks.message;
            break;
    }
    return Error{direct.code, direct.message + ", and " + why +
                                  ". To read it, join the \"disk\" group (sudo usermod -aG disk "
                                  "$USER, then log in again) or run burrowfind-cli with sudo"};
}

// A descriptor of `device` from udisks2, asked on the process's connection.
Result<UniqueFd> askUdisks(AccessState& s, const std::string& device) {
    if (!s.client) {
        Result<std::unique_ptr<UdisksClient>> client = UdisksClient::connect();
        if (!client) return client.error();
        s.client = std::move(*client);
    }
    if (s.policy.allowInteraction && s.policy.terminalAgent) {
        s.agent.startOnce();
    }
    Result<UniqueFd> fd = s.client->openForBackup(device, s.policy.allowInteraction);
    // Unless the answer was a plain no, the connection may be what broke (udisks2 restarted,
    // the bus went): it is made anew next time.
    if (!fd && fd.error().code != kUdisksNotAuthorized && fd.error().code != kUdisksDismissed) {
        s.client.reset();
    }
    return fd;
}

}  // namespace

void setDeviceAccessPolicy(DeviceAccessPolicy policy) {
    AccessState& s = state();
    const std::lock_guard lock(s.mutex);
    s.policy = policy;
}

Result<std::unique_ptr<ByteSource>> openVolumeSource(const std::string& path) {
    Result<std::unique_ptr<ByteSource>> direct = openFileSource(path);
    if (direct || !isAccessError(direct.error().code) || !isBlockDevice(path)) return direct;

    AccessState& s = state();
    // One question at a time: a second thread opening the same device waits for the answer to
    // the first rather than asking the user again.
    const std::lock_guard lock(s.mutex);
    const std::string key = resolvedPath(path);
    auto it = s.granted.find(key);
    if (it != s.granted.end() && !stillNamedBy(it->second.get(), path)) {
        s.granted.erase(it);
        it = s.granted.end();
    }
    if (it == s.granted.end()) {
        Result<UniqueFd> fd = askUdisks(s, path);
        if (!fd) return refusal(direct.error(), fd.error());
        it = s.granted.emplace(key, std::move(*fd)).first;
    }
    UniqueFd copy(::fcntl(it->second.get(), F_DUPFD_CLOEXEC, 3));
    if (!copy.valid()) return systemError(errno, "cannot open " + path);
    return openDescriptorSource(std::move(copy), path);
}

}  // namespace bf::platform
