/*
 * Finds the per-user cache folder from the environment, or from the password database when $HOME
 * is no help, and creates the subfolder asked for below it. GetFolderPath takes its base from
 * localAppData, which turns to homeFolder when $XDG_CACHE_HOME cannot be used. An empty string
 * handed up this chain means that there is no folder.
 */
#include "index/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace bf {

namespace {

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    const passwd* entry = ::getpwuid(::getuid());
    if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        return entry->pw_dir;
    }
    return {};
}

// The XDG base-directory rule: a relative $XDG_CACHE_HOME is invalid and is ignored.
std::string localAppData() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return cache;
    const std::string home = homeFolder();
    return home.empty() ? std::string{} : home + "/.cache";
}

// Creates every missing folder of the absolute `path`; true when it is a folder afterwards.
bool makeFolders(const std::string& path) {
    // The search starts at 1 so that the leading slash does not end a prefix. "/a/b" gives "/a",
    // then find answers npos, substr takes the whole path and the loop ends.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) break;
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so only stat can tell that
    // the path is a folder.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void TSpecialFolder::GetFolderPath(int Csidl, std::string& Path) {
    Path.clear();
    if (Csidl != CSIDL_LOCAL_APPDATA) return;
    std::string folder = localAppData();
    if (folder.empty()) return;
    if (!SubFolder.empty()) {
        std::string_view sub = SubFolder;
        while (!sub.empty() && sub.front() == '/') sub.remove_prefix(1);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        folder += '/';
        folder += sub;
        if (!makeFolders(folder)) return;
    }
    Path = folder;
}

}  // namespace bf
