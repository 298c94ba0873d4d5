#include "support/under_wine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace wf::test {

bool UnderWine() {
#ifdef _WIN32
    // Wine's ntdll has an export of its own that Windows' does not.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace wf::test
