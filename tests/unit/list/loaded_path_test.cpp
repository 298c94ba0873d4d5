#include "list/loaded_path.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(LoadedPath, AFileFromOutsideStaysBelowTheDownloadFolderUnlessItIsAFullPath) {
    struct Case {
        const char* file;
        const char* out;
    } cases[] = {
        {"/srv/dl/a.bin", "/srv/dl/a.bin"},  // a full path is the publisher's choice
        {"a.bin", "a.bin"},                  // the item puts a bare name in the folder
        {"", ""},
        {"sub/dir/a.bin", "/home/u/Downloads/sub/dir/a.bin"},
        {"./sub/a.bin", "/home/u/Downloads/sub/a.bin"},
        {"sub\\win\\a.bin", "/home/u/Downloads/sub/win/a.bin"},
        {"sub/", "/home/u/Downloads/sub/"},  // a folder: the item adds the file name
        {"../../a.bin", "/home/u/Downloads/a.bin"},
        {"sub/../../a.bin", "/home/u/Downloads/a.bin"},
        {"../", "/home/u/Downloads/"},
#ifdef _WIN32
        // A drive is a full path here: the place the list recorded for a file saved on this system.
        {"D:\\Games\\a.bin", "D:/Games/a.bin"},
        {"c:/a.bin", "c:/a.bin"},
        {"c:sub/a.bin", "/home/u/Downloads/a.bin"},  // relative to the drive's current folder
#else
        {"D:\\Games\\a.bin", "/home/u/Downloads/a.bin"},
        {"c:/a.bin", "/home/u/Downloads/a.bin"},
#endif
        {"..a/b..", "/home/u/Downloads/..a/b.."},  // dots inside a name are no "..": kept
    };
    for (const Case& c : cases) EXPECT_EQ(AnchoredLoadedFile(c.file, "/home/u/Downloads/"), c.out) << c.file;
}

}  // namespace
}  // namespace wf
