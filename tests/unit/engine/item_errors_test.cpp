// Which stops of a file are for good: the run's end and the window's Skip offer hang on it.
#include "engine/item_errors.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(ItemErrors, PermanentErrorsAreThoseTryingAgainWouldNotChange) {
    const struct {
        const char* text;
        bool permanent;
    } cases[] = {
        {"ERR:NotFound: The file was not found on the server: 404 Not Found", true},
        {"ERR:NotAllowedAccess: Access refused: 403 Forbidden", true},
        {"ERR:#410: The server answered 410 Gone", true},
        {"ERR:#416: The server refuses to send the part of the file asked for", true},
        {"ERR:#204: The server answered \"204 No Content\"", true},
        {"ERR:BadURL: ", true},
        {"ERR:Redirect: The server sent the download on to ftp://x", true},
        {"ERR:SizeChanged: ", true},
        {"err:notfound:", true},
        // Waiting or another try may well help.
        {"ERR:Connect: The server closed the connection 4 times without sending more of the file", false},
        {"ERR:ServerBusy: 127.0.0.1 was busy 2 times in a row; try again later.", false},
        {"ERR:ServerProblem(?): Server error 500 Internal Server Error", false},
        {"ERR:#503: ", false},
        {"ERR:#4040: ", false},
        {"ERR:#4x4: ", false},
        {"ERR:Login: The server refused the user name or password.", false},
        {"ERR:NameLookup: ", false},
        {"ERR:FolderDeleted/DiskNotInserted: Could not open the file", false},
        {"ERR:Checksum: ", false},
        {"", false},
        {"not finished yet", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPermanentItemError(c.text), c.permanent) << c.text;
}

}  // namespace
}  // namespace wf
