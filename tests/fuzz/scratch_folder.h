#pragma once

// A folder of this process for the files a target writes (cache files): in /dev/shm when it
// can be used, so that the millions of small writes of a fuzzing run never reach a disk, else
// under $TMPDIR or /tmp. Made on first use, removed with all it holds when the process exits.

#include <filesystem>
#include <string>

#include "index/user_folders.h"

namespace bf::fuzz {

const std::filesystem::path& scratchFolder();

// The program's folder for cache files, placed in the scratch folder instead of the user's
// cache folder.
class ScratchCacheFolder final : public TSpecialFolder {
public:
    void GetFolderPath(int Csidl, std::string& Path) override;
};

}  // namespace bf::fuzz
