// The program's entry on Windows: the arguments come from the system as UTF-16 (wmain, linked with
// -municode) and go on to the program's main as UTF-8, as everything inside is. The C run time's
// narrow argv would hold them in the ANSI code page, which cannot spell every name.
#include <string>
#include <vector>

#include "platform/win32/wide.h"

// The program's own main, renamed for this build (CMakeLists.txt).
int WfProgramMain(int argc, char** argv);

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(wf::WideToUtf8(argv[i]));
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return WfProgramMain(argc, pointers.data());
}
