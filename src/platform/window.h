// CWindow: an object with an integer handle in the event loop's registry that receives messages
// through WindowProc. Handles are never reused within a run, so a stale handle finds nothing.
//
// All of it belongs to the UI thread; worker threads reach a window only through wf::PostMessage.
#pragma once

#include <exception>
#include <memory>

#include "platform/messages.h"

namespace wf {

// Tells a handler whether its window is still there after a call that may pump messages. It
// stays safe to ask after the window object itself was deleted.
class WindowToken {
  public:
    WindowToken() = default;
    bool Alive() const { return !m_life.expired(); }
    explicit operator bool() const { return Alive(); }

  private:
    friend class CWindow;
    explicit WindowToken(std::weak_ptr<char> life) : m_life(std::move(life)) {}
    std::weak_ptr<char> m_life;
};

// Thrown to abandon a handler whose window went away underneath it. The loop catches it at the
// handler's edge and drops it without a word.
class WindowDestroyed : public std::exception {
  public:
    const char* what() const noexcept override { return "window destroyed"; }
};

// Unwinds the current handler when its window is gone.
inline void CheckAlive(const WindowToken& token) {
    if (!token.Alive()) throw WindowDestroyed();
}

class CWindow {
  public:
    CWindow() = default;
    // Takes the handle away quietly when still a window: no WM_DESTROY reaches this object,
    // because its derived part is already gone. Children are destroyed normally first.
    virtual ~CWindow();

    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;

    // Registers the window under a fresh handle and sends WM_CREATE. Fails when already created,
    // when parent is given but is not a window, or when WM_CREATE answers -1.
    bool Create(HWND parent = 0);
    // Sends WM_DESTROY (the window is still a window while it runs), destroys the children, then
    // kills the timers, drops the queued messages, ends a modal loop it runs and unregisters.
    // The object itself lives on and may be created again (under a new handle).
    bool DestroyWindow();

    HWND GetSafeHwnd() const { return m_hwnd; }
    HWND GetParent() const { return m_parent; }
    // A weak flag for the current handle: not alive once the window is destroyed or deleted.
    WindowToken AliveToken() const { return WindowToken(m_life); }

    bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    bool SetTimer(UINT_PTR id, unsigned ms);
    bool KillTimer(UINT_PTR id);

    // Handles one message; the default does nothing and answers 0.
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

  private:
    void DestroyChildren();
    void Teardown();

    HWND m_hwnd = 0;
    HWND m_parent = 0;
    bool m_destroying = false;
    std::shared_ptr<char> m_life;  // exists exactly while the handle does
};

}  // namespace wf
