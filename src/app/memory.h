// CMemory: a growable byte buffer, used to read whole files and to build binary texts.
//
// The growth margin is fixed by the first non-empty store or append (three times that size, at most
// 256 bytes); every reallocation then reserves length + margin + 2 bytes. The bytes past the
// length are always zero, so Data() can also be read as a terminated text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wf {

class CMemory {
  public:
    CMemory() = default;

    // Replaces the whole content.
    void Set(const void* data, size_t size);
    void Set(std::string_view text) { Set(text.data(), text.size()); }
    void Append(const void* data, size_t size);
    // Appends the text's bytes, no terminator.
    void AppendText(std::string_view text) { Append(text.data(), text.size()); }
    // New length; content up to the smaller length is kept, new bytes are zero.
    void Resize(size_t size);
    void Clear() { Resize(0); }
    // Reads the whole file (opened for shared reading). False, and an empty buffer, on any error.
    bool LoadFile(const std::string& path);

    uint8_t* Data() { return m_buf.data(); }
    const uint8_t* Data() const { return m_buf.data(); }
    size_t Size() const { return m_size; }
    size_t Capacity() const { return m_buf.size(); }
    size_t Margin() const { return m_margin; }
    std::string_view View() const { return {reinterpret_cast<const char*>(m_buf.data()), m_size}; }

    static constexpr size_t kMaxMargin = 256;

  private:
    void FixMargin(size_t firstSize);
    // Makes room for size bytes plus the two zero bytes behind them.
    void Reserve(size_t size);

    // m_buf.size() is the capacity; bytes from m_size on are zero. Starts with the two zero bytes.
    std::vector<uint8_t> m_buf = std::vector<uint8_t>(2, 0);
    size_t m_size = 0;
    size_t m_margin = 0;
    bool m_marginFixed = false;
};

}  // namespace wf
