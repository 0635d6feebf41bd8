#pragma once

// The per-user folders that the program keeps files in. Only the local application-data
// folder is known here: on Linux that is $XDG_CACHE_HOME, or ~/.cache when it is not set.

#include <string>

namespace bf {

inline constexpr int CSIDL_LOCAL_APPDATA = 0x1C;

class TSpecialFolder {
public:
    virtual ~TSpecialFolder() = default;

    // A path below the special folder ("Tollerwick/Burrowfind"); empty for the folder itself.
    std::string SubFolder;

    // Path := the folder `Csidl` names, followed by SubFolder when that is set, in which case
    // the folders are created when missing. Path is empty when the folder is unknown or cannot
    // be created; nothing is reported.
    virtual void GetFolderPath(int Csidl, std::string& Path);

    void LocalAppDataPath(std::string& Path) { GetFolderPath(CSIDL_LOCAL_APPDATA, Path); }
};

}  // namespace bf
