/*
 * Hands the result list to the shared list writer with default ListOptions, for an open descriptor
 * or a named file.
 */
#include "search/result_export.h"

#include "search/list_export.h"

namespace bf {

Status writeResultList(int fd, const HitList* hits) {
    return writeHitList(fd, hits, ListOptions{}, "the result list");
}

Status exportResultList(const std::string& FileName, const HitList* hits) {
    return exportHitList(FileName, hits, ListOptions{});
}

}  // namespace bf
