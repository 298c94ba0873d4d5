// Window message vocabulary: handle and parameter types, the message record and the message ids
// the platform itself knows. The program's own messages are WM_USER + n and live with their users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace wf {

using HWND = int;  // 0 = no window
using UINT = unsigned;
using UINT_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

enum : UINT {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,  // sent by Create; a handler returning -1 makes Create fail
    WM_DESTROY = 0x0002,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_SHOWWINDOW = 0x0018,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_SYSCOMMAND = 0x0112,
    WM_TIMER = 0x0113,  // wparam = timer id
    WM_USER = 0x0400,
    WM_APP = 0x8000,
};

// PeekMessage flags.
enum : unsigned { PM_NOREMOVE = 0x0, PM_REMOVE = 0x1 };

// For the compile-time checks of message lists: no id comes twice, no id is in both lists.
constexpr bool AllDistinct(std::span<const UINT> ids) {
    for (size_t i = 0; i < ids.size(); ++i)
        for (size_t j = i + 1; j < ids.size(); ++j)
            if (ids[i] == ids[j]) return false;
    return true;
}
constexpr bool NoneShared(std::span<const UINT> a, std::span<const UINT> b) {
    for (UINT x : a)
        for (UINT y : b)
            if (x == y) return false;
    return true;
}

struct MSG {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

}  // namespace wf
