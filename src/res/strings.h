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
    IDS_OUT_OF_MEMORY = 60005,
    IDS_NOTHING_TO_DO = 60006,
    IDS_REPORT_HEADER = 60007,
    IDS_NOT_BUILT_YET = 60008,

    // List saving.
    IDS_LIST_SAVE_ERROR = 60100,

    // Socket layer: connecting, name lookup, secure channel, reply readers.
    IDS_ERROR_CONNECTING = 108,
    IDS_SOCKET_CREATE_ERROR = 114,
    IDS_SOCKET_LISTEN_ERROR = 129,
    IDS_NAME_LOOKUP_ERROR = 1056,
    IDS_SOCK_TLS_VERIFY = 60200,
    IDS_SOCK_TLS_HANDSHAKE = 60201,
    IDS_SOCK_SOCKS_REFUSED = 60202,
    IDS_SOCK_LINE_TOO_LONG = 60203,
    IDS_SOCK_HEADER_TOO_LARGE = 60204,

    // Output file: opening, saving, setting up a segmented file, disk format.
    IDS_FILE_OPEN_ERROR = 107,
    IDS_DISK_FORMAT_LIMIT = 109,
    IDS_FILE_SAVE_ERROR = 113,
    IDS_SEGMENT_SETUP_ERROR = 1006,
    IDS_FILE_SAVE_ERROR_DATA = 1113,
};

// The text of a string; "" for a number the table does not hold.
const std::string& LoadString(int id);

}  // namespace wf
