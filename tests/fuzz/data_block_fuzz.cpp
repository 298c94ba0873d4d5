// A program image of arbitrary bytes (a copy that was cut, patched or is no ELF or PE file at all):
// the image's end and the block's place are found within the image, and never before the search
// start. The same bytes are read once as an ELF file's start and once behind a PE file's DOS header.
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

    // "MZ", the PE header's offset (64) at 0x3C, then the bytes where the PE headers and the
    // section table are read.
    std::string pe(64, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[0x3C] = 64;
    const size_t peHead = rest.size() < 1024 ? rest.size() : 1024;
    pe.append(rest.substr(0, peHead));
    pe.resize(static_cast<size_t>(wf::kDataBlockSearchStart) + padding, '\0');
    pe.append(rest.substr(peHead));

    for (const std::string* program : {&image, &pe}) {
        wf::ElfImageEnd(*program);
        wf::PeImageEnd(*program);
        const uint64_t start = wf::DataBlockSearchStart(*program);
        WF_FUZZ_CHECK(start >= static_cast<uint64_t>(wf::kDataBlockSearchStart));
        const wf::BlockSpan span = wf::FindDataBlock(*program);
        if (span.found) {
            WF_FUZZ_CHECK(span.begin <= span.end && span.end <= program->size());
            WF_FUZZ_CHECK(span.begin >= start);
        }
    }
    return 0;
}
