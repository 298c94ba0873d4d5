// The keyed store read from arbitrary text in its XML form: the input always starts with the
// declaration that makes the store read XML.
#include <cstddef>
#include <cstdint>
#include <string>

#include "keyed_store_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wf::fuzz::PrivateHome();  // lookups take named locks, which live in the user's folders
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::PrivateHome();
    std::string text = "<?xml version=\"1.0\" ?>\r\n";
    text.append(reinterpret_cast<const char*>(data), size);
    wf::fuzz::CheckKeyedStoreRoundTrip(text);
    return 0;
}
