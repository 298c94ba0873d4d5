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
    };
    static const std::string kEmpty;
    auto it = kTable.find(id);
    return it == kTable.end() ? kEmpty : it->second;
}

}  // namespace wf
