// The view interface: what the windows' logic needs from whatever draws them. Logic sets and reads
// controls by id; the view draws them (GTK, the terminal) and forwards the user's actions to its
// listener. CViewState keeps every control's state, so a back end only has to draw it, and tests
// can read it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace wf {

using ControlId = int;

// One piece of marked-up text.
struct TextRun {
    enum Colour { Normal = 0, Red = 1, Grey = 2 };
    std::string text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    Colour colour = Normal;
    std::string link;  // "" = no link
    bool operator==(const TextRun&) const = default;
};

// One cell of the segment bar.
enum class SegmentCell : char { Undone = 'n', Active = 'a', Done = 'd', Failed = 'x' };

// One entry of a popup menu; id 0 is a separator.
struct MenuEntry {
    ControlId id = 0;
    std::string text;
    bool checked = false;
    bool operator==(const MenuEntry&) const = default;
};

// A window's place on the screen, or the screen's work area: the desktop's pixels.
struct WindowPlace {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowPlace&) const = default;
};

// What a view tells its window's logic.
class IViewListener {
  public:
    virtual ~IViewListener() = default;
    virtual void OnCommand(ControlId id) = 0;     // a button, menu entry or link
    virtual void OnEdited(ControlId) {}           // the user changed a text, check or selection
    virtual void OnCloseRequest() = 0;            // the close box, Escape, Ctrl+C on a terminal
    virtual void OnLink(const std::string&) {}    // a link inside marked-up text
    virtual void OnMoved(int, int) {}             // the user moved the window there
};

class IView {
  public:
    virtual ~IView() = default;
    virtual void SetListener(IViewListener* listener) = 0;

    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetText(ControlId id, const std::string& text) = 0;
    virtual std::string Text(ControlId id) const = 0;
    virtual void SetRuns(ControlId id, const std::vector<TextRun>& runs) = 0;
    virtual void SetPercent(ControlId id, int percent) = 0;
    virtual void SetSegments(ControlId id, const std::vector<SegmentCell>& cells) = 0;
    virtual void Enable(ControlId id, bool enabled) = 0;
    virtual bool IsEnabled(ControlId id) const = 0;
    virtual void Show(ControlId id, bool visible) = 0;
    virtual bool IsVisible(ControlId id) const = 0;
    virtual void SetCheck(ControlId id, bool checked) = 0;
    virtual bool IsChecked(ControlId id) const = 0;
    virtual void SetItems(ControlId id, const std::vector<std::string>& items) = 0;
    virtual void Select(ControlId id, int index) = 0;
    virtual int Selection(ControlId id) const = 0;
    virtual void SetDefaultButton(ControlId id) = 0;
    virtual void SetFocus(ControlId id) = 0;
    // A popup menu at a control (0: at the pointer). The choice comes back as OnCommand(entry id);
    // a dismissed menu sends nothing.
    virtual void ShowMenu(ControlId anchor, const std::vector<MenuEntry>& entries) = 0;
    // Plain text to the desktop's clipboard; false when there is no display to hold it.
    virtual bool CopyToClipboard(const std::string&) { return false; }

    // The window on the screen: its place and the work area of the screen it is on; false when the
    // back end cannot tell (a terminal; a desktop that keeps window places to itself).
    virtual bool Placement(WindowPlace&, WindowPlace&) const { return false; }
    virtual void MoveTo(int, int) {}
    virtual bool IsMinimized() const { return false; }
    virtual void AllowMinimize(bool) {}
    // The room from a button's picture to its text, in pixels (the face file's text offsets).
    virtual void SetTextGap(ControlId, int) {}

    // The window itself.
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void Refresh() {}  // draw what changed (a back end may draw lazily)
};

// The state of every control, kept in memory. Unknown controls are enabled, visible, empty.
class CViewState : public IView {
  public:
    struct Control {
        std::string text;
        std::vector<TextRun> runs;
        int percent = 0;
        std::vector<SegmentCell> cells;
        bool enabled = true;
        bool visible = true;
        bool checked = false;
        std::vector<std::string> items;
        int selection = -1;
    };

    void SetListener(IViewListener* listener) override { m_listener = listener; }
    IViewListener* Listener() const { return m_listener; }

    void SetTitle(const std::string& title) override { m_title = title; }
    const std::string& Title() const { return m_title; }
    void SetText(ControlId id, const std::string& text) override { m_controls[id].text = text; }
    std::string Text(ControlId id) const override { return Find(id).text; }
    void SetRuns(ControlId id, const std::vector<TextRun>& runs) override { m_controls[id].runs = runs; }
    const std::vector<TextRun>& Runs(ControlId id) const { return Find(id).runs; }
    void SetPercent(ControlId id, int percent) override { m_controls[id].percent = percent; }
    int Percent(ControlId id) const { return Find(id).percent; }
    void SetSegments(ControlId id, const std::vector<SegmentCell>& cells) override { m_controls[id].cells = cells; }
    const std::vector<SegmentCell>& Segments(ControlId id) const { return Find(id).cells; }
    void Enable(ControlId id, bool enabled) override { m_controls[id].enabled = enabled; }
    bool IsEnabled(ControlId id) const override { return Find(id).enabled; }
    void Show(ControlId id, bool visible) override { m_controls[id].visible = visible; }
    bool IsVisible(ControlId id) const override { return Find(id).visible; }
    void SetCheck(ControlId id, bool checked) override { m_controls[id].checked = checked; }
    bool IsChecked(ControlId id) const override { return Find(id).checked; }
    void SetItems(ControlId id, const std::vector<std::string>& items) override { m_controls[id].items = items; }
    const std::vector<std::string>& Items(ControlId id) const { return Find(id).items; }
    void Select(ControlId id, int index) override { m_controls[id].selection = index; }
    int Selection(ControlId id) const override { return Find(id).selection; }
    void SetDefaultButton(ControlId id) override { m_defaultButton = id; }
    ControlId DefaultButton() const { return m_defaultButton; }
    void SetFocus(ControlId id) override { m_focus = id; }
    ControlId Focus() const { return m_focus; }
    void ShowMenu(ControlId anchor, const std::vector<MenuEntry>& entries) override {
        m_menuAnchor = anchor;
        m_menu = entries;
        ++m_menusShown;
    }
    // The menu shown last, and how many were shown.
    const std::vector<MenuEntry>& Menu() const { return m_menu; }
    ControlId MenuAnchor() const { return m_menuAnchor; }
    int MenusShown() const { return m_menusShown; }

    void Open() override { m_open = true; }
    void Close() override { m_open = false; }
    bool IsOpen() const { return m_open; }

    // The place a test gives the window and its screen (none until it does).
    void SetPlacement(const WindowPlace& window, const WindowPlace& workArea) {
        m_place = window;
        m_workArea = workArea;
        m_placed = true;
    }
    bool Placement(WindowPlace& window, WindowPlace& workArea) const override {
        window = m_place;
        workArea = m_workArea;
        return m_placed;
    }
    void MoveTo(int x, int y) override {
        m_place.x = x;
        m_place.y = y;
    }
    void SetMinimized(bool minimized) { m_minimized = minimized; }
    bool IsMinimized() const override { return m_minimized; }
    void AllowMinimize(bool allow) override { m_minimizable = allow; }
    bool Minimizable() const { return m_minimizable; }
    void SetTextGap(ControlId id, int pixels) override { m_textGaps[id] = pixels; }
    int TextGap(ControlId id) const {
        auto it = m_textGaps.find(id);
        return it == m_textGaps.end() ? -1 : it->second;
    }

    // What a user would do: the view forwards it to the logic.
    void Click(ControlId id) {
        if (m_listener && IsEnabled(id) && IsVisible(id)) m_listener->OnCommand(id);
    }
    void Type(ControlId id, const std::string& text) {
        m_controls[id].text = text;
        if (m_listener) m_listener->OnEdited(id);
    }
    void Tick(ControlId id, bool checked) {
        m_controls[id].checked = checked;
        if (m_listener) m_listener->OnEdited(id);
    }
    void Choose(ControlId id, int index) {
        m_controls[id].selection = index;
        if (m_listener) m_listener->OnEdited(id);
    }
    void RequestClose() {
        if (m_listener) m_listener->OnCloseRequest();
    }
    // The user drags the window to (x, y).
    void MoveByUser(int x, int y) {
        MoveTo(x, y);
        if (m_listener) m_listener->OnMoved(x, y);
    }
    // Picks an entry of the menu shown last; false when it holds no such entry.
    bool ChooseMenu(ControlId id) {
        std::vector<MenuEntry> menu = std::move(m_menu);
        m_menu.clear();
        for (const MenuEntry& e : menu)
            if (e.id == id && id != 0) {
                if (m_listener) m_listener->OnCommand(id);
                return true;
            }
        return false;
    }

  private:
    const Control& Find(ControlId id) const {
        static const Control kDefault;
        auto it = m_controls.find(id);
        return it == m_controls.end() ? kDefault : it->second;
    }

    std::map<ControlId, Control> m_controls;
    std::string m_title;
    ControlId m_defaultButton = 0;
    ControlId m_focus = 0;
    std::vector<MenuEntry> m_menu;
    ControlId m_menuAnchor = 0;
    int m_menusShown = 0;
    bool m_open = false;
    WindowPlace m_place, m_workArea;
    bool m_placed = false;
    bool m_minimized = false;
    bool m_minimizable = true;
    std::map<ControlId, int> m_textGaps;
    IViewListener* m_listener = nullptr;
};

}  // namespace wf
