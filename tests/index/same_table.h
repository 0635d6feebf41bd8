#pragma once

// Two file tables hold the same entries, field by field, with the same names and paths: what
// a table read back from a file must give.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "index/file_table.h"

namespace bf::test {

inline void expectSameTable(const TFileIDs& a, const TFileIDs& b) {
    ASSERT_EQ(a.Count, b.Count);
    ASSERT_EQ(b.Items.size(), b.Count);
    EXPECT_EQ(a.pathsResolved(), b.pathsResolved());
    for (std::uint32_t i = 0; i < a.Count; ++i) {
        const TFileID& x = a.Items[i];
        const TFileID& y = b.Items[i];
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(x.FileRef, y.FileRef);
        EXPECT_EQ(x.BaseRef, y.BaseRef);
        EXPECT_EQ(x.ParentRef, y.ParentRef);
        EXPECT_EQ(x.Kind, y.Kind);
        EXPECT_EQ(x.Attributes, y.Attributes);
        EXPECT_EQ(x.Size, y.Size);
        EXPECT_EQ(x.AllocatedSize, y.AllocatedSize);
        EXPECT_EQ(x.Created, y.Created);
        EXPECT_EQ(x.Altered, y.Altered);
        EXPECT_EQ(x.Read, y.Read);
        EXPECT_EQ(x.Tag, y.Tag);
        EXPECT_EQ(a.name(i), b.name(i));
        EXPECT_EQ(a.fullPath(i), b.fullPath(i));
        EXPECT_EQ(a.parentPath(i), b.parentPath(i));
    }
}

}  // namespace bf::test
