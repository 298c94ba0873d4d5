// The transfer details as a person reads them on a terminal: what the current request of a job
// log asked and got (status, size, server, whether it resumed), not its raw lines. The raw lines
// stay in the debug text.
#pragma once

#include <string>

namespace wf {

// The readable lines of the last request in a job log (HTTP or FTP); "" when the text holds no
// request at all.
std::string ReadableTransferDetails(const std::string& log);

}  // namespace wf
