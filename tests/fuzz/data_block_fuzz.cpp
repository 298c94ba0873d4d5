// A program image of arbitrary bytes (a copy that was cut, patched or is no ELF file at all): the
// ELF end and the block's place are found within the image, and never before the search start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/data_block.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::Input in(data, size);
    // The first bytes say how far the image reaches: the block is searched only past 300,000.
    const size_t padding = in.Cut(65535) * 8;
    const std::string_view rest = in.Rest();
    const size_t head = rest.size() < 64 ? rest.size() : 64;
    // The ELF headers (if any) at the start, then zeros, then the rest where a block may lie.
    std::string image(rest.substr(0, head));
    image.resize(static_cast<size_t>(wf::kDataBlockSearchStart) + padding, '\0');
    image.append(rest.substr(head));

    wf::ElfImageEnd(image);
    const uint64_t start = wf::DataBlockSearchStart(image);
    WF_FUZZ_CHECK(start >= static_cast<uint64_t>(wf::kDataBlockSearchStart));
    const wf::BlockSpan span = wf::FindDataBlock(image);
    if (span.found) {
        WF_FUZZ_CHECK(span.begin <= span.end && span.end <= image.size());
        WF_FUZZ_CHECK(span.begin >= start);
    }
    return 0;
}
