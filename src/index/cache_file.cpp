#include "index/cache_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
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
    // The caller's table outlives the wait below; nothing is shared.
    std::shared_ptr<const TFileIDs> table(std::shared_ptr<const TFileIDs>{}, &FileIDs);
    Result<std::shared_ptr<PendingSave>> save = PendingSave::start(table, FileName, messages);
    if (!save) return save.error();
    return (*save)->wait();
}

Result<std::shared_ptr<PendingSave>> PendingSave::start(std::shared_ptr<const TFileIDs> FileIDs,
                                                        const std::string& FileName,
                                                        platform::MessageSink* messages) {
    if (FileName.empty()) {
        return report(Error{kNotFound, "no cache file name for this volume"}, messages).error();
    }
    // The orders file beside the cache file ("<name>.orders") has a temporary file's shape.
    platform::removeAbandonedTemporaries(FileName, "orders");
    // Beside the target, so that the rename stays on one file system and is atomic.
    Result<platform::ReplacementFile> file =
        platform::ReplacementFile::create(FileName, FileName + ".XXXXXX");
    if (!file) return report(file.error(), messages).error();
    return std::shared_ptr<PendingSave>(
        new PendingSave(std::move(FileIDs), FileName, std::move(*file), messages));
}

PendingSave::PendingSave(std::shared_ptr<const TFileIDs> FileIDs, std::string FileName,
                         platform::ReplacementFile file, platform::MessageSink* messages)
    : m_table(std::move(FileIDs)),
      m_fileName(std::move(FileName)),
      m_file(std::move(file)),
      m_messages(messages) {
    // The lock tells a later save that this file is in use. It belongs to the open file, so a
    // second descriptor keeps it from the close that ends the writing to the rename.
    if (::flock(m_file->fd(), LOCK_EX) == 0) m_lock = platform::UniqueFd(::dup(m_file->fd()));
    try {
        m_thread = std::thread([this] { m_status = write(); });
    } catch (const std::system_error&) {
        m_status = write();  // no thread to be had: the save is made here
    }
}

PendingSave::~PendingSave() {
    std::lock_guard lock(m_waiting);
    if (m_thread.joinable()) m_thread.join();
}

Status PendingSave::write() {
    Status status = cache::writeStream(*m_table, m_file->fd(), m_file->tempName());
    // On the disk before it takes the real name: a crash after the rename finds it whole.
    if (status) status = m_file->finish(true);
    if (status) status = m_file->commit();
    // A file given up is removed now, not when the last owner lets go of this save.
    m_file.reset();
    m_lock.reset();
    return status;
}

Status PendingSave::wait() {
    std::lock_guard lock(m_waiting);
    if (m_thread.joinable()) m_thread.join();
    if (!m_ended) {
        m_ended = true;
        (void)report(m_status, m_messages);
    }
    return m_status;
}

Status LoadFileIDs(TFileIDs& FileIDs, const std::string& FileName,
                   platform::MessageSink* messages) {
    TFileIDs loaded;
    Status s = cache::readFile(loaded, FileName);
    FileIDs = s ? std::move(loaded) : TFileIDs{};
    return report(s, messages);
}

}  // namespace bf
