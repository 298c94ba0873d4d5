// A window drawn with GTK 3 from a template in dialog units (ui/window_layout.h). It keeps every
// control's state like CViewState, so the logic and its tests stay as they are, and mirrors each
// change into its widget; what the user does in a widget goes to the listener. Widgets sit at fixed
// places converted with the font's metrics, so every template keeps its proportions.
//
// Built into the window module only (linked against GTK): the program loads it at run time.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/gtk/gtk_module.h"
#include "ui/view.h"
#include "ui/window_layout.h"

namespace wf {

class CGtkView : public CViewState {
  public:
    // Room kept above a window for the window manager's title bar (pixels).
    static constexpr int kTitleBarAllowance = 48;

    struct Options {
        ControlId keyBase = 0;        // keys go to the listener as keyBase + character (message box)
        ControlId closeBoxId = 0;     // a control whose enabled state is the close box's
        ControlId growId = 0;         // a text that grows to fit, moving what is below it
        ControlId helpCommand = 0;    // F1
        bool downloadWindow = false;  // its accelerators, the system menu, the finish notification
        bool plainButtons = false;    // text only, for screen readers
        PixelSize faceSize;           // a face size that replaces the template's (pixels)
        std::vector<MenuEntry> systemMenu;
    };

    CGtkView(WindowTemplate layout, Options options);
    ~CGtkView() override;
    CGtkView(const CGtkView&) = delete;
    CGtkView& operator=(const CGtkView&) = delete;

    void SetTitle(const std::string& title) override;
    void SetText(ControlId id, const std::string& text) override;
    void SetRuns(ControlId id, const std::vector<TextRun>& runs) override;
    void SetPercent(ControlId id, int percent) override;
    void SetSegments(ControlId id, const std::vector<SegmentCell>& cells) override;
    void Enable(ControlId id, bool enabled) override;
    void Show(ControlId id, bool visible) override;
    void SetCheck(ControlId id, bool checked) override;
    void SetItems(ControlId id, const std::vector<std::string>& items) override;
    void Select(ControlId id, int index) override;
    void SetDefaultButton(ControlId id) override;
    void SetFocus(ControlId id) override;
    void ShowMenu(ControlId anchor, const std::vector<MenuEntry>& entries) override;
    bool CopyToClipboard(const std::string& text) override;
    bool Placement(WindowPlace& window, WindowPlace& workArea) const override;
    void MoveTo(int x, int y) override;
    bool IsMinimized() const override;
    void AllowMinimize(bool allow) override;
    void SetTextGap(ControlId id, int pixels) override;
    void Open() override;
    void Close() override;

    // For the tests, as a user would: read a widget, click it, type into it, press a key, pick an
    // entry of the menu shown, and a picture of the window.
    bool Info(ControlId id, WfGtkWidgetInfo& info) const;
    bool ClickWidget(ControlId id);
    bool TypeInto(ControlId id, const std::string& text);
    bool PressKey(unsigned keyval, unsigned modifiers);
    bool PickMenuEntry(ControlId id);
    bool Screenshot(const std::string& path, int& width, int& height);
    bool WindowFacts(WfGtkWindowInfo& info) const;

    // A layout with a face area shows its native form until a face view is put in it, and again
    // when the page gives up (face false).
    void UseFaceForm(bool face);
    bool ShowsFaceForm() const { return m_hasFaceForm && !m_native; }

    GtkWidget* Window() const { return m_window; }
    // The place a face view goes: the face area's frame (nullptr in a layout without one).
    GtkWidget* FaceArea() const;

  private:
    struct Widget {
        ControlRect rect;
        GtkWidget* widget = nullptr;  // placed in the window
        GtkWidget* inner = nullptr;   // the label of a button, the text view of a text area
        std::unique_ptr<std::pair<CGtkView*, ControlId>> tag;
    };

    void Build();
    static int ButtonBandTop(const WindowTemplate& t);
    static int DownloadBandTop(const WindowTemplate& t);
    bool InBand(const ControlRect& r) const;
    void Place(Widget& w, int x, int y);
    void SizeContent(int width, int height);
    void AddWidget(const ControlRect& rect);
    void Connect(Widget& w);
    Widget* Find(ControlId id);
    const Widget* Find(ControlId id) const;
    int Px(int units) const;
    int Py(int units) const;
    std::string Shown(const std::string& text) const;  // passwords in URLs masked
    void UpdateText(ControlId id);
    void UpdateButton(ControlId id);
    void Grow();
    void CentreButtons();
    void FitButtons();
    void CloseSegmentsRow(bool shown);
    void Notify(const std::string& summary);

    // Signal handlers.
    static void OnClicked(GtkButton*, gpointer tag);
    static void OnPictureRealized(GtkWidget*, gpointer);
    static void OnToggled(GtkToggleButton*, gpointer tag);
    static void OnChanged(GtkEditable*, gpointer tag);
    static void OnComboChanged(GtkComboBox*, gpointer tag);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnKey(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean OnButtonPress(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean OnLinkActivated(GtkLabel*, gchar* uri, gpointer self);
    static gboolean OnDrawSegments(GtkWidget*, cairo_t*, gpointer tag);
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static void OnRealize(GtkWidget*, gpointer self);
    void ApplyMinimize();
    void Command(ControlId id);
    void Edited(ControlId id);

    WindowTemplate m_layout;
    Options m_options;
    double m_charWidth = 6;
    double m_charHeight = 13;
    double m_digitWidth = 0;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_fixed = nullptr;     // the form
    GtkWidget* m_scroller = nullptr;  // around the form of a window with a button row
    GtkWidget* m_band = nullptr;      // that button row
    int m_bandTop = 0;                // where it starts (dialog units), 0: none
    bool m_hasFaceForm = false;       // a download layout with a face area: two forms
    bool m_native = false;            // its native form is shown
    WindowTemplate m_faceForm, m_nativeForm;
    PixelSize m_faceFormSize;
    std::map<ControlId, Widget> m_widgets;
    std::map<ControlId, ControlId> m_secondaryOf;  // secondary text control -> its button
    GtkWidget* m_menu = nullptr;
    std::vector<std::pair<GtkWidget*, ControlId>> m_menuItems;
    int m_updating = 0;  // our own changes, not the user's: no signal goes to the listener
    int m_grownBy = 0;
    bool m_notified = false;
    bool m_minimizeAllowed = true;
    int m_movedX = -100000, m_movedY = -100000;  // where the window was last heard to be
    std::shared_ptr<char> m_life = std::make_shared<char>();
};

// The desktop's icon for a file (by its type; an existing file's own): a name of the icon theme.
std::string FileIconName(const std::string& path);
// Pango mark-up for runs of text (bold, italic, underline, colours, links).
std::string RunsMarkup(const std::vector<TextRun>& runs);
// "&Options" -> "_Options", "&&" -> "&", "_" -> "__": the program's mnemonics in GTK's form.
std::string MnemonicLabel(const std::string& text);

}  // namespace wf
