// The string table: every text the user sees, by its number. Texts may hold the application-name
// placeholders; callers pass them through ApplyAppName before showing them.
#pragma once

#include <string>

namespace wf {

enum StringId : int {
    IDS_OLE_INIT_FAILED = 100,
    IDS_SOCKETS_INIT_FAILED = 103,

    // Texts that have no number of their own get ours, from 60000 up.
    IDS_NOT_CUSTOMIZED = 60000,
    IDS_EXTRACT_ERROR = 60001,
    IDS_BUILD_CHANGED = 60002,
    IDS_FINISH_OLD_FIRST = 60003,
    IDS_STATE_FOLDER_UNSAFE = 60004,
};

// The text of a string; "" for a number the table does not hold.
const std::string& LoadString(int id);

}  // namespace wf
