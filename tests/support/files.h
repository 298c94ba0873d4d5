// Small file helpers for tests.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/fs.h"

namespace wf::test {

inline std::string ReadText(const std::string& path) {
    std::string s;
    ReadWholeFile(path, s);
    return s;
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

#ifndef _WIN32
// Permission bits of a file or folder (not following a link); 0 when it does not exist.
inline unsigned ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}
#endif

// The programs the build makes. WF_TEST_BUILD_DIR points the tests at another build's programs
// (scripts/check-build-types checks every build type with one test build).
inline std::string ProgramDir() {
    const char* dir = ::getenv("WF_TEST_BUILD_DIR");
    return dir && *dir ? dir : WF_BUILD_DIR;
}
#ifdef _WIN32
inline const std::string kProgram = ProgramDir() + "/wayfetchtote.exe";
inline const std::string kBuilder = ProgramDir() + "/wayfetch-build.exe";
#else
inline const std::string kProgram = ProgramDir() + "/wayfetchtote";
inline const std::string kBuilder = ProgramDir() + "/wayfetch-build";
#endif

}  // namespace wf::test
