#include "app/startup.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(Startup, ProgNameTable) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"/home/u/Downloads/GetFiles.exe", "GetFiles"},
        {"/home/u/Downloads/getfiles", "getfiles"},  // no extension: the whole name, never ""
        {"/opt/x/tool.v2.run", "tool.v2"},
        {"/opt/x/.hidden", ".hidden"},
        {"C:\\Users\\u\\Setup.exe", "Setup"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgNameOf(c.path), c.name) << c.path;
}

TEST(Startup, CommandLineTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  /REPORT  ", "/REPORT"},
        {"\"/DEBUG\"", "/DEBUG"},
        {"'/report'", "/report"},
        {"\"/DEBUG'", "\"/DEBUG'"},
        {"", ""},
        {"\"", "\""},
    };
    for (const Case& c : cases) EXPECT_EQ(NormaliseCommandLine(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace wf
