#include "list/loaded_path.h"

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace wf {
namespace {

TEST(LoadedPath, AFileFromOutsideStaysBelowTheDownloadFolderUnlessItIsAFullPath) {
    // What Linux and Windows make of each; the default folder is the system's own.
    struct Case {
        const char* file;
        const char* posix;
        const char* windows;
    } cases[] = {
        // a full path is the publisher's choice
        {"/srv/dl/a.bin", "/srv/dl/a.bin", "C:\\dl\\a.bin"},  // on Windows a root without a drive: the name stays
        {"/srv/dl/", "/srv/dl/", "C:\\dl\\"},             // and of a folder only the folder: no file named "dl"
        {"a.bin", "a.bin", "a.bin"},                          // the item puts a bare name in the folder
        {"", "", ""},
        {"sub/dir/a.bin", "/home/u/Downloads/sub/dir/a.bin", "C:\\dl\\sub\\dir\\a.bin"},
        {"./sub/a.bin", "/home/u/Downloads/sub/a.bin", "C:\\dl\\sub\\a.bin"},
        {"sub\\win\\a.bin", "/home/u/Downloads/sub/win/a.bin", "C:\\dl\\sub\\win\\a.bin"},
        {"sub/", "/home/u/Downloads/sub/", "C:\\dl\\sub\\"},  // a folder: the item adds the file name
        {"../../a.bin", "/home/u/Downloads/a.bin", "C:\\dl\\a.bin"},
        {"sub/../../a.bin", "/home/u/Downloads/a.bin", "C:\\dl\\a.bin"},
        {"../", "/home/u/Downloads/", "C:\\dl\\"},
        // A drive is a full path on Windows: the place the list recorded for a file saved there.
        {"D:\\Games\\a.bin", "/home/u/Downloads/a.bin", "D:\\Games\\a.bin"},
        {"c:/a.bin", "/home/u/Downloads/a.bin", "c:\\a.bin"},
        {"c:sub/a.bin", "/home/u/Downloads/a.bin", "C:\\dl\\a.bin"},  // relative to the drive's current folder
        {"\\\\srv\\share\\a.bin", "//srv/share/a.bin", "\\\\srv\\share\\a.bin"},
        {"..a/b..", "/home/u/Downloads/..a/b..", "C:\\dl\\..a\\b.."},  // dots inside a name are no "..": kept
    };
    const bool windows = kLocalPaths == PathStyle::kWindows;
    const std::string folder = windows ? "C:\\dl\\" : "/home/u/Downloads/";
    for (const Case& c : cases) EXPECT_EQ(AnchoredLoadedFile(c.file, folder), windows ? c.windows : c.posix) << c.file;
}

}  // namespace
}  // namespace wf
