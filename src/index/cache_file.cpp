#include "index/cache_file.h"

#include <utility>

#include "index/cache_reader.h"
#include "index/cache_writer.h"
#include "platform/file_io.h"

namespace bf {

namespace {

Status report(Status status, platform::MessageSink* messages) {
    if (!status && messages != nullptr) {
        messages->showMessage(status.error().message, kCacheErrorCaption);
    }
    return status;
}

Status replaceFile(const TFileIDs& FileIDs, const std::string& FileName) {
    // Beside the target, so that the rename stays on one file system and is atomic.
    Result<platform::ReplacementFile> file =
        platform::ReplacementFile::create(FileName, FileName + ".XXXXXX");
    if (!file) return file.error();
    if (Status s = cache::writeStream(FileIDs, file->fd(), file->tempName()); !s) return s;
    if (Status s = file->finish(true); !s) return s;
    return file->commit();
}

}  // namespace

void UpdateCacheFileName(std::string& CacheFileName, std::string_view DevicePath,
                         TSpecialFolder& Folders) {
    CacheFileName.clear();
    const std::size_t brace = DevicePath.find('{');
    if (brace == std::string_view::npos) return;
    Folders.SubFolder = kCacheSubFolder;
    std::string folder;
    Folders.LocalAppDataPath(folder);
    if (folder.empty()) return;
    CacheFileName = folder + "/cache_" + std::string(DevicePath.substr(brace)) + ".zbin";
}

Status SaveFileIDs(const TFileIDs& FileIDs, const std::string& FileName,
                   platform::MessageSink* messages) {
    if (FileName.empty()) {
        return report(Error{kNotFound, "no cache file name for this volume"}, messages);
    }
    return report(replaceFile(FileIDs, FileName), messages);
}

Status LoadFileIDs(TFileIDs& FileIDs, const std::string& FileName,
                   platform::MessageSink* messages) {
    TFileIDs loaded;
    Status s = cache::readFile(loaded, FileName);
    FileIDs = s ? std::move(loaded) : TFileIDs{};
    return report(s, messages);
}

}  // namespace bf
