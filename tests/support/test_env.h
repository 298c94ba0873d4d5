// Setting and clearing environment variables in tests, on both systems (Windows' C run time has
// no setenv; its _putenv_s also sets the process's own environment, which the API calls read).
#pragma once

#include <stdlib.h>

#include <string>

namespace wf::test {

inline void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void UnsetEnv(const std::string& name) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), "");  // an empty value removes the variable there
#else
    ::unsetenv(name.c_str());
#endif
}

// Sets the variable only when it is not set yet.
inline void SetEnvDefault(const std::string& name, const std::string& value) {
    if (!::getenv(name.c_str())) SetEnv(name, value);
}

}  // namespace wf::test
