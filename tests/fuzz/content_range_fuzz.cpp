// Content-Range and Content-Length values from arbitrary text: an accepted range is one a file can
// have, and the fit decisions take any range with any offset.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "protocols/http/content_range.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::Input in(data, size);
    const int64_t offset = static_cast<int64_t>(in.Cut(65535)) - 2;
    const int64_t known = static_cast<int64_t>(in.Cut(65535)) - 2;
    const std::string_view text = in.Rest();

    const wf::ContentRangeResult r = wf::ParseContentRange(text);
    if (r.ok) {
        const wf::ContentRange& c = r.range;
        if (c.Unsatisfied()) {
            WF_FUZZ_CHECK(c.total >= 0);
        } else if (!c.Empty()) {
            WF_FUZZ_CHECK(c.first >= 0 && c.last >= c.first);
            WF_FUZZ_CHECK(c.total < 0 || c.last < c.total);
            WF_FUZZ_CHECK(c.Length() > 0);
        }
        wf::CheckRangeFit(c, offset, known);
        wf::CheckRangeFit(c, c.first, c.total);
        wf::IsTwoByteCacheAnswer(c, offset);
    } else {
        WF_FUZZ_CHECK(!r.error.empty());
    }

    const wf::ContentLength length = wf::ParseContentLength(text);
    if (length.ok)
        WF_FUZZ_CHECK(length.length >= 0);
    else
        WF_FUZZ_CHECK(!length.error.empty());
    return 0;
}
