// The keyed store read from arbitrary text in its INI form (and whatever else the first bytes say).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keyed_store_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wf::fuzz::PrivateHome();  // lookups take named locks, which live in the user's folders
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::PrivateHome();
    wf::fuzz::CheckKeyedStoreRoundTrip(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
