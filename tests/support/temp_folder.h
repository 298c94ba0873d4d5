// A fresh folder of a test's own under the system's temporary folder, the same on Linux and
// Windows, with "/" between the parts on both.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace wf::test {

// Makes the folder (its name starts with prefix) and returns its path; throws when none can be made.
inline std::string MakeTempFolder(const std::string& prefix) {
#ifdef _WIN32
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / (prefix + std::to_string(random() % 1000000000));
        std::error_code ec;
        if (std::filesystem::create_directory(dir, ec)) return dir.generic_string();
    }
    throw std::runtime_error("no fresh temporary folder");
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    return made;
#endif
}

// The folder for one test's life: removed with everything in it afterwards.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix = "wftest-") : m_path(MakeTempFolder(prefix)) {}
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

}  // namespace wf::test
