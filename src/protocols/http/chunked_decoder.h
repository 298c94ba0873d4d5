// The chunked transfer coding of a response body, decoded as bytes arrive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/http/status_line.h"

namespace wf {

// Feed the body bytes as they come; the chunk data is appended to out. Done comes after the last
// chunk (size 0) and the trailer lines that end with an empty line; consumed then says where the
// body ended, and what follows belongs to the next response. Chunk sizes are hexadecimal with
// optional ";extensions"; blank lines where a size is due are skipped. Errors: a size that is no
// hexadecimal number or does not fit 63 bits, a line longer than 16 KB, data not followed by its
// line end.
class CChunkedDecoder {
  public:
    ParseResult Feed(std::string_view data, std::string& out);

    // True once the size-0 chunk has been read; a server that closes the connection after it has
    // delivered the whole body even without the trailers' end.
    bool LastChunkSeen() const { return m_state == State::Trailer || m_state == State::Done; }
    int64_t ChunkRemaining() const { return m_remaining; }
    // Trailer lines after the last chunk, for the job log; they are not acted on.
    const std::vector<std::string>& Trailers() const { return m_trailers; }
    void Reset();

  private:
    enum class State { Size, Data, DataEnd, Trailer, Done, Failed };

    bool SizeLine(std::string& error);

    State m_state = State::Size;
    int64_t m_remaining = 0;
    std::string m_line;
    std::vector<std::string> m_trailers;
    std::string m_error;
};

// Reads a chunk-size line (line end optional): hexadecimal digits, then optionally blanks and ";"
// extensions. False with error set for anything else or a size beyond INT64_MAX.
bool ParseChunkSize(std::string_view line, int64_t& size, std::string& error);

}  // namespace wf
