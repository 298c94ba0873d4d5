# Cross-building the Windows program on Debian with mingw-w64 (g++-mingw-w64-x86-64-posix).
# The posix thread model gives std::thread and std::mutex; the run times (libstdc++, libgcc,
# winpthread) are linked in by the top CMakeLists.txt, so wayfetchtote.exe needs only Windows' own
# DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WF_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${WF_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WF_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${WF_MINGW_PREFIX}-windres)
# LTO needs the plug-in aware archiver.
set(CMAKE_AR ${WF_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${WF_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${WF_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 and later APIs (WSAPoll, SHGetKnownFolderPath, ...), and the wide form of every API:
# the program is UTF-8 inside and UTF-16 at each call.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# The POSIX pieces of the C run time the code and its tests use: localtime_r and gmtime_r
# (mingw-w64 has them behind this switch) and timegm, which it calls _mkgmtime. Windows' errno has
# no EDQUOT: the platform layer gives this one for a full disk quota (ERROR_DISK_QUOTA_EXCEEDED).
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L timegm=_mkgmtime EDQUOT=199)

# Test programs, when a test build is asked for, run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine CACHE STRING "")
