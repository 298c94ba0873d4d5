// NTLM challenge messages from arbitrary bytes: whatever the offsets and lengths say, nothing is
// read outside the message (the sanitizers check), and an accepted challenge has what the answer
// is built from.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "protocols/http/auth/ntlm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const wf::NtlmChallengeResult r = wf::ParseNtlmChallenge(message);
    if (!r.ok) {
        WF_FUZZ_CHECK(!r.error.empty());
        return 0;
    }
    WF_FUZZ_CHECK(r.challenge.serverChallenge.size() == 8);
    WF_FUZZ_CHECK(r.challenge.targetName.size() <= size && r.challenge.targetInfo.size() <= size);
    return 0;
}
