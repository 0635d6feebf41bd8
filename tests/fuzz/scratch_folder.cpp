/*
 * Creates one scratch folder per process and places the local application data folder inside it.
 */
#include "scratch_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace bf::fuzz {
namespace {

std::filesystem::path tempBase() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return std::filesystem::temp_directory_path(ec);
}

struct Scratch {
    std::filesystem::path path;
    Scratch() {
        std::string pattern = (tempBase() / "burrowfind-fuzz-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so pattern holds the real folder name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("burrowfind fuzz: cannot make a scratch folder");
            std::abort();
        }
        path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::filesystem::path& scratchFolder() {
    // A function-local static: the first call makes the folder, and normal exit runs the
    // destructor that removes it.
    static const Scratch scratch;
    return scratch.path;
}

void ScratchCacheFolder::GetFolderPath(int Csidl, std::string& Path) {
    // Path stays empty for any other Csidl and when the folder cannot be created.
    Path.clear();
    if (Csidl != CSIDL_LOCAL_APPDATA) return;
    std::filesystem::path folder = scratchFolder() / SubFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) Path = folder.string();
}

}  // namespace bf::fuzz
