#include "res/strings.h"

#include <map>

namespace wf {

const std::string& LoadString(int id) {
    static const std::map<int, std::string> kTable = {
        {IDS_OLE_INIT_FAILED, "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
        {IDS_SOCKETS_INIT_FAILED, "Windows sockets initialization failed."},
        {IDS_NOT_CUSTOMIZED, "The XWayfetchToteX build file has not been customized.  Please use the build tool!"},
        {IDS_EXTRACT_ERROR, "Error extracting data!"},
        {IDS_BUILD_CHANGED,
         "It appears that the XWayfetchToteX program was changed since it was first run.\r\n\r\n"
         "Finish the old downloads before starting the new ones?"},
        {IDS_FINISH_OLD_FIRST,
         "When the old downloads are finished, just run XWayfetchToteX again to download the new ones!"},
        {IDS_STATE_FOLDER_UNSAFE,
         "XWayfetchToteX cannot keep its download state: the folder %s is missing, not a folder of yours, or "
         "open to other users."},
        {IDS_LIST_SAVE_ERROR,
         "Error saving the Wayfetch download list!!!\r\n %s \r\n\r\nMake sure the folder exists and this file can "
         "be written"},
        // Socket layer.
        {IDS_ERROR_CONNECTING,
         "Error connecting to:\n  %s\n\nPossible reasons include:\n1) This address is not correct.\n2) This server "
         "is not running right now.\n3) You are not connected to the Internet (or your connection is not working "
         "properly)."},
        {IDS_SOCKET_CREATE_ERROR, "Error creating socket for network communication!\nAborting."},
        {IDS_SOCKET_LISTEN_ERROR,
         "Error setting up for downloading from the Internet!   (Error listening for network communication)\n\n"
         "Aborting."},
        {IDS_NAME_LOOKUP_ERROR,
         "Error looking up the IP address for server:\n  %s\n\nPossible reasons include:\n1) This address is not "
         "correct.\n2) This server is not running right now.\n3) You are not connected to the Internet (or your "
         "connection is not working properly)."},
        {IDS_SOCK_TLS_VERIFY,
         "The server's security certificate could not be verified, so no secure connection was made (nothing was "
         "sent in clear text)."},
        {IDS_SOCK_TLS_HANDSHAKE, "A secure connection with the server could not be set up."},
        {IDS_SOCK_SOCKS_REFUSED, "The SOCKS proxy server refused the connection or did not answer."},
        {IDS_SOCK_LINE_TOO_LONG, "The server sent a reply line longer than 16 KB; the reply was not accepted."},
        {IDS_SOCK_HEADER_TOO_LARGE, "The server sent reply headers larger than 256 KB; the reply was not accepted."},
    };
    static const std::string kEmpty;
    auto it = kTable.find(id);
    return it == kTable.end() ? kEmpty : it->second;
}

}  // namespace wf
