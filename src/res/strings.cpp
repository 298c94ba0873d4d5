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
        {IDS_OUT_OF_MEMORY, "Out of Memory!  You should close Wayfetch, and maybe Reboot your computer."},
        {IDS_NOTHING_TO_DO, "Didn't find any files remaining to do!  XWayfetchToteX is finished!"},
        {IDS_REPORT_HEADER, "Files To Be Downloaded:\r\n"},
        {IDS_NOT_BUILT_YET, "This build of XWayfetchToteX cannot download yet: the download engine is still being built."},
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
        // Output file.
        {IDS_FILE_OPEN_ERROR,
         "Could not open file:\n%s\n\nPossible reasons include:\n1) The directory containing the file has been "
         "deleted, moved, or renamed.\n2) The same disk is not inserted in the drive (if saving to a removable disk "
         "like a ZIP drive)."},
        {IDS_DISK_FORMAT_LIMIT,
         "The format of this disk is %s.  The size of this file is larger than this disk will allow!\r\nYou must "
         "select a different disk for saving this file."},
        {IDS_FILE_SAVE_ERROR,
         "Error saving to file:\n%s\n\nPossible reasons include:\n1) The disk is full.\n2) The directory containing "
         "the file has been moved, renamed, or deleted.\n3) The disk was removed (if saving to a removable disk like "
         "a ZIP drive).\nStopping download."},
        {IDS_SEGMENT_SETUP_ERROR,
         "Could not setup the file for Acceleration (Segmenting):\n%s\n\nThe download file size (%.2fMB) may be more "
         "than the free space on the disk."},
        {IDS_FILE_SAVE_ERROR_DATA,
         "Error saving to file:\n%s\n\nIt is likely the disk just filled up--unless a CD (or other removeable disk) "
         "where XWayfetchToteX was saving the file was just removed.\nStopping download."},
    };
    static const std::string kEmpty;
    auto it = kTable.find(id);
    return it == kTable.end() ? kEmpty : it->second;
}

}  // namespace wf
