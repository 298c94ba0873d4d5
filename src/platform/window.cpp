#include "platform/window.h"

#include "platform/event_loop.h"

namespace wf {

CWindow::~CWindow() {
    if (!m_hwnd) return;
    DestroyChildren();
    Teardown();
}

bool CWindow::Create(HWND parent) {
    EventLoop& loop = EventLoop::Instance();
    if (m_hwnd) return false;
    if (parent != 0 && !loop.IsWindow(parent)) return false;
    m_parent = parent;
    m_hwnd = loop.Register(this, parent);
    m_life = std::make_shared<char>(0);
    WindowToken token = AliveToken();
    LRESULT answer = loop.SendMessage(m_hwnd, WM_CREATE);
    if (!token.Alive()) return false;  // destroyed, perhaps deleted, inside its own WM_CREATE
    if (answer == -1) {
        DestroyWindow();
        return false;
    }
    return true;
}

bool CWindow::DestroyWindow() {
    if (!m_hwnd || m_destroying) return false;
    m_destroying = true;
    WindowToken token = AliveToken();
    EventLoop::Instance().SendMessage(m_hwnd, WM_DESTROY);
    // A WM_DESTROY handler that deleted the object has torn it down through the destructor.
    if (!token.Alive()) return true;
    DestroyChildren();
    if (!token.Alive()) return true;
    Teardown();
    return true;
}

void CWindow::DestroyChildren() {
    EventLoop& loop = EventLoop::Instance();
    for (HWND child : loop.Children(m_hwnd)) {
        if (CWindow* window = loop.FromHandle(child)) window->DestroyWindow();
    }
}

void CWindow::Teardown() {
    HWND hwnd = m_hwnd;
    m_hwnd = 0;
    m_parent = 0;
    m_destroying = false;
    m_life.reset();
    EventLoop::Instance().Unregister(hwnd);
}

bool CWindow::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return EventLoop::Instance().PostMessage(m_hwnd, msg, wParam, lParam);
}

LRESULT CWindow::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return EventLoop::Instance().SendMessage(m_hwnd, msg, wParam, lParam);
}

bool CWindow::SetTimer(UINT_PTR id, unsigned ms) {
    return EventLoop::Instance().SetTimer(m_hwnd, id, ms);
}

bool CWindow::KillTimer(UINT_PTR id) {
    return EventLoop::Instance().KillTimer(m_hwnd, id);
}

LRESULT CWindow::WindowProc(UINT, WPARAM, LPARAM) {
    return 0;
}

}  // namespace wf
