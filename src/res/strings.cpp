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
        {IDS_STATE_FOLDER_UNSAFE,
         "XWayfetchToteX cannot keep its download state: the folder %s is missing, not a folder of yours, or "
         "open to other users."},
        {IDS_RUN_GOING_ON,
         "XWayfetchToteX is running already and downloading these files.  Let it finish, or close it, and "
         "start XWayfetchToteX again if anything is left to do."},
        {IDS_SAVE_FOLDER_NOT_FULL,
         "The save folder this download names, \"%s\", is not a full path of this system.  The files are "
         "saved in %s instead."},
        {IDS_FILE_FOLDER_NOT_TRUSTED,
         "The folder is reached through a link of another user, or another user can change it; nothing is "
         "saved there."},
        {IDS_FILE_NOT_OURS, "The file there belongs to another user or has a second name (a hard link)."},
        {IDS_SAVE_FOLDER_SYSTEM,
         "The save folder this download names, \"%s\", is a folder of the system itself.  The files are "
         "saved in %s instead."},
        {IDS_LIST_SAVE_ERROR,
         "Error saving the Wayfetch download list!!!\r\n %s \r\n\r\nMake sure the folder exists and this file can "
         "be written"},
        // Run sequence.
        {IDS_SAVE_FILE_MESSAGE,
         "XWayfetchToteX is ready to download %s.  It will be saved as the file below.  Click Next to start."},
        {IDS_SAVE_FOLDER_MESSAGE,
         "XWayfetchToteX is ready to download %s.  The files will be saved in the folder below.  Click Next to "
         "start."},
        {IDS_SAVE_REALLY_ABORT, "Your files have not been downloaded to your computer.  Really abort this download?"},
        {IDS_SAVE_NEXT, "Next"},
        {IDS_SAVE_TO_FILE, "Save to file:  %s"},
        {IDS_SAVE_TO_FOLDER, "Save to folder:  %s"},
        {IDS_USE_BROWSER_PROXY,
         "Your computer is set up to use the proxy server %s.\r\n\r\nShould XWayfetchToteX use it for this "
         "download?"},
        {IDS_RUN_INTERRUPTED, "Stopping; the download can be finished later.  Press Ctrl+C again to quit at once."},
        {IDS_RUN_LEFT_RESUMABLE,
         "The download is not finished yet.  Run XWayfetchToteX again to finish it; the launcher \"%s\" on your "
         "desktop does that."},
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
        // Transfer job and HTTP client.
        {IDS_JOB_CONNECTING, "Connecting..."},
        {IDS_JOB_PROXY_FORMAT,
         "Couldn't recognize proxy server format.  The XWayfetchToteX proxy server settings must be reconfigured.\n"
         "Aborting."},
        {IDS_HTTP_AUTH_UNSUPPORTED,
         "This server requires a stronger password method than XWayfetchToteX supports.  XWayfetchToteX only handles "
         "Basic and NTLM authorization.\n\nFor now, you will need to use your web browser to download this file.\n\n"
         "Aborting."},
        {IDS_JOB_NO_RESUME_INFO,
         "Couldn't find information to resume downloading!  (Something is probably messed up.  Try closing "
         "XWayfetchToteX and restarting it.)\n\nAborting."},
        {IDS_HTTP_ERROR_RESPONSE, "The server returned an error response:\n  %i = %s\n\nAborting."},
        {IDS_JOB_TIMED_OUT, "XWayfetchToteX timed out getting a response from the server."},
        {IDS_JOB_BUSY_WAIT, "Server busy, waiting to retry (%i)..."},
        {IDS_JOB_BUSY_TRIED, "%s busy (tried %i times)"},
        {IDS_JOB_BUSY_ERROR, "Error:  Server busy: %s"},
        {IDS_FILE_TYPE_WARNING, "The file type you entered may be incorrect. (\"%s\" instead of \"%s\")"},
        {IDS_RESUME_YES, "Yes"},
        {IDS_RESUME_NO, "No"},
        {IDS_ERR_NETWORK, "ERR:Network: "},
        {IDS_ERR_CONNECT, "ERR:Connect: "},
        {IDS_ERR_NOT_FOUND, "ERR:NotFound: "},
        {IDS_ERR_CODE, "ERR:#%i: "},
        {IDS_ERR_LOGIN, "ERR:Login: "},
        {IDS_TIME_LEFT, "%i:%02i:%02i"},
        {IDS_TIME_DONE, "Done!"},
        {IDS_ERR_UNCLASSED, "ERR:???"},
        {IDS_ERR_NAME_LOOKUP, "ERR:NameLookup: "},
        {IDS_ERR_NOT_ALLOWED, "ERR:NotAllowedAccess: "},
        {IDS_ERR_SERVER_PROBLEM, "ERR:ServerProblem(?): "},
        {IDS_ERR_NO_SSL, "ERR:NoSSL: "},
        {IDS_ERR_FOLDER_GONE, "ERR:FolderDeleted/DiskNotInserted: "},
        {IDS_JOB_URL_REFUSED,
         "The address of this file holds control characters and was not requested:\n  %s\n\nAborting."},
        {IDS_ERR_BAD_URL, "ERR:BadURL: "},
        {IDS_JOB_SIZE_DIFFERS,
         "The server now sends this file with a size of %s bytes, but the publisher gave %s bytes and checksums for "
         "it.\n\nDownload the server's version anyway?  Its pieces can then not be checked against the publisher's "
         "checksums."},
        {IDS_ERR_SIZE_CHANGED, "ERR:SizeChanged: "},
        {IDS_JOB_REDIRECT_REFUSED,
         "The server sent this download on to an address that was not followed:\n  %s\n\n%s"},
        {IDS_ERR_REDIRECT, "ERR:Redirect: "},
        {IDS_JOB_NETWORK_WAIT, "Waiting for the network"},
        {IDS_JOB_BAD_RESPONSE, "The server sent a response that could not be read: %s"},
        {IDS_JOB_TLS_FAILED,
         "A secure connection to:\n  %s\ncould not be made: %s\n\nThe file is not fetched over an insecure "
         "connection instead."},
        {IDS_JOB_NOT_SUPPORTED_YET, "This kind of address cannot be downloaded by this build yet:\n  %s"},
        {IDS_ERR_LOST, "ERR:Connect: The server closed the connection before the file was complete."},
        {IDS_ERR_LOST_SPENT,
         "ERR:Connect: The server closed the connection %i times without sending more of the file; try again "
         "later."},
        {IDS_ERR_CONNECT_TIMEOUTS,
         "ERR:Connect: No answer from the server within %i seconds, %i times in a row; try again later."},
        {IDS_ERR_DATA_TIMEOUTS,
         "ERR:Connect: No data from the server for %i seconds, %i times without getting further; try again "
         "later."},
        {IDS_ERR_BUSY_SPENT, "ERR:ServerBusy: %s was busy %i times in a row; try again later."},
        {IDS_ERR_RANGE_REFUSED,
         "ERR:#416: The server refuses to send the part of the file asked for, also when asked again without "
         "a range."},
        {IDS_ERR_WRONG_RANGE,
         "ERR:ServerProblem(?): The server sends another part of the file than the one asked for, also when "
         "asked for the whole file."},
        {IDS_ERR_RETRIES_SPENT,
         "ERR:ServerProblem(?): The server's answers could not be used, %i times in a row; try again later."},
        {IDS_ERR_NO_CONTENT, "ERR:#204: The server answered \"204 No Content\": it has no file to send."},
        // Download window: progress text, time line, title, top line and status box.
        // The figures are SizeText's ("12.5 MB"); a size nobody knows is said in words.
        {IDS_PROGRESS_KNOWN, "%s / %s (%lu%%)"},
        {IDS_PROGRESS_DONE, "%s / %s (100%%)"},
        {IDS_PROGRESS_UNKNOWN, "%s (size unknown)"},
        {IDS_TIME_CALCULATING, "Calculating Time Remaining..."},
        {IDS_TIME_ABOUT_HOURS, "About %i Hours %i Minutes Remaining"},
        {IDS_TIME_ABOUT_HOUR, "About %i Hour %i Minutes Remaining"},
        {IDS_TIME_ABOUT_MINUTES, "About %i Minutes Remaining"},
        {IDS_TIME_ABOUT_MINUTE, "About %i Minute Remaining"},
        {IDS_TIME_UNDER_MINUTE, "Less than a Minute Remaining"},
        // The speed is SpeedText's ("250.0 KB/s").
        {IDS_TIME_LEFT_AT, "%i:%02i:%02i Left At %s"},
        {IDS_TIME_SPENT_AT, "%i:%02i:%02i  (At %s)"},
        {IDS_TITLE_PERCENT, "%lu%%"},
        {IDS_TITLE_SIZE, "%s"},
        {IDS_TITLE_X_OF_Y, " (%i of %i)"},
        {IDS_TITLE_APP, " -- XWayfetchToteX"},
        {IDS_TOP_FILE_X_OF_Y, "  (File %i of %i)"},
        {IDS_FILE_X_OF_Y, "File %i of %i"},
        {IDS_STATUS_RESUMED, "Resumed %i times."},
        {IDS_STATUS_RESUMED_SHORT, "Resumed: %i"},
        {IDS_STATUS_RESUMED_ONCE, "Resumed %i time."},
        {IDS_STATUS_NO_RESUME, "(This server does not support resuming.)"},
        {IDS_STATUS_NO_RESUME_SHORT, "Resume: NO."},
        {IDS_STATUS_DISCONNECTED, "Disconnected from the server."},
        {IDS_STATUS_DISCONNECTED_SHORT, "Disconnected!"},
        {IDS_CREATING_ACCEL_FILE, "Creating file for accelerating download..."},
        {IDS_STATUS_PAUSED, "Paused"},
        {IDS_TITLE_PAUSED, "Paused - "},
        // What a finished window did: the file or the count, their size, the folder, the time.
        {IDS_FINISHED_ONE, "Downloaded %s (%s) to %s in %s"},
        {IDS_FINISHED_MANY, "Downloaded %s files (%s) to %s in %s"},
        {IDS_FINISHED_MANY_PLACES, "Downloaded %s files (%s) in %s"},
        // Download window.
        {IDS_WIN_CANCEL, "Cancel"},
        {IDS_WIN_OPTIONS, "&Options"},
        {IDS_WIN_PAUSE, "&Pause"},
        {IDS_WIN_RESUME, "&Resume"},
        {IDS_WIN_STOP, "&Stop"},
        {IDS_WIN_RUN, "&Run..."},
        {IDS_WIN_VIEW, "&View..."},
        // The download window's "Powered by" line (the registered sign is U+00AE).
        {IDS_POWERED_BY, " <A>Powered by Wayfetch\u00AE</A> "},
        {IDS_WIN_CLOSE, "&Close"},
        {IDS_WIN_ELAPSED, "Elapsed: %i:%02i:%02i (Ave. %s)"},
        {IDS_CHECKSUM_VERIFYING, "Verifying MD5/SHA1 Checksum..."},
        {IDS_CHECKSUM_MATCH, "MD5/SHA1 values match!  File validated."},
        {IDS_CHECKSUM_MISMATCH_LINE, "Error:  The MD5/SHA1 values do not match!"},
        {IDS_CHECKSUM_MISMATCH_BOX,
         "The MD5 or SHA1 value generated for the file does not match the value you entered as the checksum!\r\n\r\n"
         "Either the file did not download properly, or the MD5/SHA1 value entered was not correct."},
        {IDS_CHECKSUM_KEPT_PARTIAL, "\r\n\r\nThe file was not opened and keeps its partial name:\r\n%s"},
        {IDS_ERR_CHECKSUM, "ERR:Checksum: "},
        {IDS_FILE_NOT_FOUND,
         "The file was not found on the server!  This build of XWayfetchToteX may be out of date.  Press Resume on "
         "the main window to retry if you think this is a temporary problem."},
        {IDS_VISIT_WEB_SITE, "\r\n\r\nWould you like to visit the XWayfetchToteX web site?"},
        {IDS_LOW_DISK,
         "This download will need more than your free disk space!  You should delete some files or move this "
         "download to a different disk."},
        {IDS_CONFIRM_LATER,
         "XWayfetchToteX has not yet finished downloading this file.\r\nWould you like to finish downloading this "
         "file later?"},
        {IDS_CONFIRM_DELETE, "Really delete the partially downloaded file from your computer?"},
        {IDS_COULD_NOT_VIEW, "Could not view the file:\n%s\n\nYou may not have a viewer for this file type."},
        {IDS_COULD_NOT_OPEN,
         "Could not open the file:\n%s\n\nThe file does not exist.  It may have been moved, renamed, or deleted."},
        {IDS_LOGIN_FTP,
         "Enter username and password for FTP'ing from server: %s\n(Try your real email address as the password.)"},
        {IDS_LOGIN_HTTP, "Enter username and password for %s at %s"},
        {IDS_LOGIN_HTTP_HOST, "Enter username and password for %s"},
        {IDS_ERR_LOGIN_CANCELLED, "ERR:Login: "},
        {IDS_PAC_CONFIRM,
         "A proxy configuration file was downloaded:\r\n%s\r\n\r\nUse the proxy server %s that it names for all "
         "downloads from now on?"},
        {IDS_FINAL_NAME_TAKEN, "A file named %s exists already; the download was saved as %s."},
        {IDS_REDIRECT_INSECURE,
         "Redirected from a secure address to an insecure one: %s  The login is not sent there."},
        // Download window menus.
        {IDS_MENU_RUN_WHEN_DONE, "&Run This Program When Done"},
        {IDS_MENU_OPEN_WHEN_DONE, "&Open This File When Done"},
        {IDS_MENU_FINISH_LATER, "Finish Downloading Later"},
        {IDS_MENU_PROXY, "Proxy Server Settings..."},
        {IDS_MENU_ACCELERATION, "Show Acceleration Details..."},
        {IDS_MENU_TRANSFER_DETAILS, "Show Transfer Details..."},
        {IDS_MENU_WEB_PAGE, "WayfetchTote Web Page..."},
        {IDS_MENU_ABOUT, "About..."},
        {IDS_MENU_COPY_DEBUG, "Copy Debug Text to Clipboard"},
        {IDS_DEBUG_BEGIN, "----------------------BEGIN----------------------------\r\n"},
        {IDS_DEBUG_END, "\r\n----------------------END------------------------------\r\n"},
        // Why a file stopped, and what a run leaves.
        {IDS_FILE_NOT_FOUND_KEY,
         "The file was not found on the server!  This build of XWayfetchToteX may be out of date.  Press %s to "
         "retry if you think this is a temporary problem."},
        {IDS_FILE_NOT_FOUND_RUN_AGAIN,
         "The file was not found on the server!  This build of XWayfetchToteX may be out of date.  Run "
         "XWayfetchToteX again later to retry if you think this is a temporary problem."},
        {IDS_RUN_LEFT_HEADER, "Not done:"},
        {IDS_RUN_LEFT_LINE, "  %s: %s"},
        {IDS_STOP_UNFINISHED, "not finished yet"},
        {IDS_STOP_NOT_FOUND, "The file was not found on the server."},
        {IDS_STOP_CONNECT, "Could not connect to the server."},
        {IDS_STOP_NETWORK, "The network connection could not be used."},
        {IDS_STOP_STATUS, "The server answered with status %s."},
        {IDS_STOP_LOGIN, "The login was refused or not given."},
        {IDS_STOP_NAME_LOOKUP, "The server's name could not be found."},
        {IDS_STOP_NOT_ALLOWED, "The server does not allow access to this file."},
        {IDS_STOP_SERVER_PROBLEM, "The server had a problem sending the file."},
        {IDS_STOP_NO_SSL, "A secure connection to the server could not be made."},
        {IDS_STOP_FOLDER_GONE, "The file could not be written: its folder is gone or its disk is missing."},
        {IDS_STOP_BAD_URL, "The file's address cannot be used."},
        {IDS_STOP_SIZE_CHANGED, "The file's size on the server is not the one given for it."},
        {IDS_STOP_REDIRECT, "The server sent the download on to an address that was not followed."},
        {IDS_STOP_CHECKSUM, "The file does not match its MD5/SHA1 checksum; it keeps its partial name."},
        {IDS_STOP_UNCLASSED, "Stopped by an error."},
        {IDS_LIST_DAMAGED,
         "The download list could not be read whole; it was restored from the data block.  Files already on "
         "disk are kept and resumed where the list allows."},
        // Piece checks and alternate measurement.
        {IDS_CHECKSUMS_FAILED,
         "%i Checksums have Failed!  This file does not match the one originally to be downloaded by "
         "XWayfetchToteX.  The file probably was updated on the server and has downloaded correctly, but the "
         "checksums being used are out of date.\r\n\r\nIgnore checksums?"},
        {IDS_FINDING_SPEED, "Finding Speed:  "},
        {IDS_PIECE_CHECKSUM_REFUSED,
         "The download list gives piece %s of \"%s\" the checksum \"%s\", which cannot be used: %s.  The "
         "file is not downloaded until its list is mended."},
        // FTP client.
        {IDS_FTP_CHANGE_LOGIN, "%s\r\n\r\nDo you need to change your username/password?"},
        {IDS_FTP_KEEP_TRYING, "%s \n\nKeep trying to connect?"},
        {IDS_FTP_SERVER_MESSAGE, "Message from FTP Server:"},
        {IDS_FTP_NEEDS_UPLOADS,
         "This FTP server wants you to upload files before it lets you download (an upload/download ratio "
         "server).  XWayfetchToteX cannot upload to earn credits."},
        {IDS_ERR_NEED_CREDITS, "ERR:NeedCredits:"},
        // Files already done, waits after a lost connection, refused logins, files that cannot finish.
        {IDS_FILE_ALREADY_DONE,
         "%s is on disk already, whole (its checksum or the download list says so); it is not downloaded "
         "again."},
        {IDS_JOB_LOST_WAIT, "The server closed the connection, retrying (%i)..."},
        {IDS_ERR_LOST_NO_RESUME,
         "ERR:Connect: The server closed the connection %i times before the file was complete, and it cannot "
         "resume; try again later."},
        {IDS_LOGIN_REFUSED, "The server refused the user name or password."},
        // The not-found notice where the box itself offers Skip and Retry.
        {IDS_FILE_NOT_FOUND_SKIP,
         "The file was not found on the server!  This build of XWayfetchToteX may be out of date."},
        {IDS_SKIP_OR_RETRY, "\r\n\r\nSkip this file and go on with the next one, or try it again?"},
        {IDS_SKIP, "Skip"},
        {IDS_RETRY, "Retry"},
        {IDS_RUN_LEFT_PERMANENT,
         "These files cannot be downloaded: their servers do not have them or refuse them.  Running "
         "XWayfetchToteX again would not change that; the publisher may have a newer version."},
    };
    static const std::string kEmpty;
    auto it = kTable.find(id);
    return it == kTable.end() ? kEmpty : it->second;
}

}  // namespace wf
