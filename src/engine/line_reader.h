// The readers that cut a connection's byte stream into lines and header blocks, kept apart from
// the socket so they can be fed from memory: each looks at what is waiting (Peek), takes what it
// delivers (Consume) and answers with a count.
//
// Results: the number of bytes delivered in out; 0 when nothing complete is there yet (bytes may
// have moved into the carry); kReadNothing when nothing at all was waiting; kReadLineTooLong or
// kReadBlockTooLarge when the peer sent more than any reply may hold (the reply is to be given up).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wf {

class IByteSource {
  public:
    virtual ~IByteSource() = default;
    // Up to max of the bytes that are waiting, left waiting; empty when nothing is.
    virtual std::string_view Peek(size_t max) = 0;
    // Takes the first n bytes (n never exceeds what the last Peek showed).
    virtual void Consume(size_t n) = 0;
};

enum : int {
    kReadNothing = -1,
    kReadLineTooLong = -2,
    kReadBlockTooLarge = -3,
};

class CLineReader {
  public:
    static constexpr size_t kLinePeek = 4096;
    static constexpr size_t kMultiLinePeek = 1023;
    static constexpr size_t kHeaderPeek = 15999;
    // A partial line is delivered anyway once it has been stored this many times in a row.
    static constexpr int kMaxPartialReads = 10;
    // Longest line a multi-line or header reply may carry, and the largest header block.
    static constexpr size_t kMaxLineBytes = 16 * 1024;
    static constexpr size_t kMaxHeaderBytes = 256 * 1024;

    // The FTP control connection's line: through the first line feed (or up to a NUL, which is
    // dropped), with the carry in front. A line still open after 10 partial reads is delivered as
    // it is.
    int ReadLine(IByteSource& src, std::string& out) { return ReadLineImpl(src, out, false); }
    // The HTTP member: the same, and a peek of more than 4094 bytes is delivered at once.
    int ReadHttpLine(IByteSource& src, std::string& out) { return ReadLineImpl(src, out, true); }
    // Every complete line that is waiting (through the last line feed). A line longer than the
    // peek is collected in the carry rather than left waiting for ever.
    int ReadMultiLine(IByteSource& src, std::string& out);
    // A header block through the first CR LF CR LF, or when there is none, the first LF LF.
    int ReadHeaderBlock(IByteSource& src, std::string& out);

    const std::string& Carry() const { return m_carry; }
    int PartialReads() const { return m_partialReads; }
    bool LinePending() const { return m_linePending; }
    void SetLinePending(bool pending) { m_linePending = pending; }
    void Reset();

  private:
    int ReadLineImpl(IByteSource& src, std::string& out, bool http);

    std::string m_carry;
    int m_partialReads = 0;
    bool m_linePending = false;
};

// An in-memory source: bytes arrive by Append and wait until consumed. For tests and for replies
// that are already in memory.
class CMemorySource : public IByteSource {
  public:
    void Append(std::string_view bytes) { m_data.append(bytes); }
    std::string_view Peek(size_t max) override;
    void Consume(size_t n) override;
    size_t Waiting() const { return m_data.size() - m_pos; }

  private:
    std::string m_data;
    size_t m_pos = 0;
};

}  // namespace wf
