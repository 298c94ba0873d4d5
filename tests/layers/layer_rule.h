// The layer rule of the sources: a file includes headers of its own layer and of the layers below
// it, never of a layer above it nor of a sibling. Reads the files themselves, so it needs no build.
#pragma once

#include <string>
#include <vector>

namespace wf::test {

// The layers, lowest first, one rank a line. A line names one layer, or sibling layers split by
// "|" (one rank; they may not include one another); a layer of several folders joins them by "+".
// A folder is a path under the source root ("ui/term"); a file directly in the root is named by
// its own name ("main.cpp"). A file belongs to the layer of the longest folder that holds it.
using LayerOrder = std::vector<std::string>;

struct LayerViolation {
    std::string file;  // relative to the source root
    int line = 0;      // 0: the file itself is in no layer
    std::string include;
    std::string message;  // "file:line: ..." for the test's output
};

struct LayerReport {
    int files = 0;     // sources read
    int includes = 0;  // includes of headers found under the root
    std::vector<LayerViolation> violations;
};

// Reads every .h, .hpp, .cpp and .cc file under root. A quoted include is looked for next to the
// including file first, then under the root; either form counts only when it names a file under
// the root (so <list> is the library's, not src/list). An order line that cannot be read throws.
LayerReport CheckLayers(const std::string& root, const LayerOrder& order);

// The operating system's own headers: the POSIX and Linux ones (<unistd.h>, <sys/...>, <netinet/...>,
// ...) and the Windows ones (<windows.h>, <winsock2.h>, any <win*.h>, <shlobj.h>, ..., in any case).
// The C and C++ libraries' headers are not among them.
bool IsSystemHeader(const std::string& name);

// Where system headers may be included: the implementations of the platform layer and the back
// ends (folders under the root), and files that are still to be moved behind the platform layer.
struct SystemHeaderPlaces {
    std::vector<std::string> folders;
    std::vector<std::string> files;
};

// Every include of a system header by a file in no allowed place, and every allowed file that no
// longer includes one (its entry is to go). Files are named relative to root.
LayerReport CheckSystemHeaders(const std::string& root, const SystemHeaderPlaces& allowed);

}  // namespace wf::test
