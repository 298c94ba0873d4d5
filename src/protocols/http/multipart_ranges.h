// The body of a multipart/byteranges answer, split into the byte ranges it carries as bytes arrive.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_ranges.h"
#include "protocols/http/content_range.h"
#include "protocols/http/header_block.h"
#include "protocols/http/status_line.h"

namespace wf {

struct RangePiece {
    int64_t offset = 0;  // file position of bytes[0]
    std::string bytes;
    int64_t total = -1;  // the file's size by the part's Content-Range; -1 for "*"
};

// Built with the delimiter from ByteRangesDelimiter ("--" and the boundary). Every part must carry
// a Content-Range; its data is exactly that many bytes, so a boundary text inside the data does no
// harm. Feed appends the data that arrived as pieces (one per part touched by the feed). Done comes
// with the closing delimiter; consumed stops after its line, and the epilogue is not read.
// Errors: no delimiter line within 64 KB, a part without a valid Content-Range, part headers over
// their limits, data followed by anything but the next delimiter.
class CMultipartRangesParser {
  public:
    explicit CMultipartRangesParser(std::string delimiter);

    ParseResult Feed(std::string_view data, std::vector<RangePiece>& out);
    // Parts whose headers have been read so far.
    int Parts() const { return m_parts; }
    // The Content-Range of the part being read (or the last one).
    const ContentRange& CurrentRange() const { return m_range; }

  private:
    enum class State { Preamble, Headers, Data, AfterData, Done, Failed };
    static constexpr size_t kMaxPreambleBytes = 64 * 1024;

    // Collects one line across feeds; true when it is complete (in m_line, line end removed).
    bool CollectLine(std::string_view data, size_t& pos, std::string& error);
    ParseResult Fail(size_t pos, std::string error);

    std::string m_delimiter;
    State m_state = State::Preamble;
    std::string m_line;
    size_t m_preambleBytes = 0;
    CHeaderBlockParser m_headers;
    ContentRange m_range;
    int64_t m_position = 0;
    int64_t m_remaining = 0;
    int m_parts = 0;
    std::string m_error;
};

}  // namespace wf
