// A file mapped read-only into memory. Only the pages that are read come into memory, so looking
// at the head and the tail of a large file (the program's own, with its debug information) costs
// a few pages rather than the whole file.
#pragma once

#include <string>
#include <string_view>

namespace wf {

class CMappedFile {
  public:
    CMappedFile() = default;
    ~CMappedFile();
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    // False when the file cannot be opened or mapped (an empty file maps as an empty view).
    bool Open(const std::string& path);
    std::string_view View() const { return {m_data, m_size}; }

  private:
    void Close();
    const char* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace wf
