#include "ui/window_layout.h"

#include <algorithm>
#include <cmath>

#include "ui/about_dialog.h"
#include "ui/dir_dialog.h"
#include "ui/download_window.h"
#include "ui/login_dialog.h"
#include "ui/message_box.h"
#include "ui/proxy_dialog.h"
#include "ui/save_dialog.h"
#include "ui/text_viewer.h"

namespace wf {

namespace {

constexpr int kMargin = 7;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct DownloadShape {
    int id;
    int width, height;
    Rect picture;  // w 0: none
    Rect face;     // w 0: none
    bool fileOf;   // has control 1026
    bool faceOnly;
};

// The templates' sizes, pictures and face areas.
const DownloadShape kShapes[] = {
    {129, 300, 196, {kMargin, kMargin, 81, 155}, {}, false, false},
    {166, 300, 105, {kMargin, kMargin, 81, 75}, {}, false, false},
    {158, 208, 108, {}, {}, false, false},
    {157, 208, 81, {}, {}, false, false},
    {159, 328, 206, {}, {4, 4, 320, 135}, false, false},
    {161, 328, 206, {}, {4, 4, 320, 150}, true, false},
    {162, 324, 97, {}, {4, 4, 316, 40}, false, false},
    {165, 300, 196, {kMargin, kMargin, 81, 155}, {89, kMargin, 204, 84}, false, false},
    {167, 416, 204, {kMargin, kMargin, 81, 155}, {92, 4, 320, 156}, false, false},
    {168, 376, 252, {}, {4, 4, 368, 196}, false, false},
    {169, 375, 223, {}, {0, 0, 375, 223}, false, true},
};

// The rows of the download window, fitted into a box: the ways to fit are tried from the roomiest
// to the tightest, and the first that fits wins.
struct Fit {
    bool group;        // the save path inside a "Saving To" frame
    bool fileLine;     // the save path as a plain row
    bool status;       // the status box row
    bool merged;       // progress text and time line share a row
    bool sideButtons;  // the buttons stacked at the right instead of a row at the bottom
    int gap;
    int textRow;
    int segRow;
};

const Fit kFits[] = {
    {true, false, true, false, false, 3, 10, 7},  {false, true, true, false, false, 3, 10, 7},
    {false, false, true, false, false, 3, 10, 7}, {false, false, true, true, false, 3, 10, 7},
    {false, false, false, true, false, 3, 10, 7}, {false, false, false, true, true, 2, 10, 6},
    {false, false, false, true, true, 2, 10, 5},  {false, false, false, true, true, 1, 9, 5},
    {false, false, false, true, true, 1, 8, 4},
};

constexpr int kButtonW = 54;
constexpr int kButtonH = 15;
constexpr int kGroupH = 24;
constexpr int kMaxGap = 10;
constexpr int kIcon = 10;  // the status icon beside the status box

// The segment bar's row also holds the connections text beside the bar.
int SegmentsRowHeight(const Fit& f) {
    return std::max(f.segRow, f.textRow);
}

int RowsHeight(const Fit& f, bool fileOf) {
    int rows = 3 * f.textRow + SegmentsRowHeight(f);  // top line, bar, segments, (progress | time) ...
    int count = 4;
    if (!f.merged) rows += f.textRow, ++count;
    if (f.status) rows += f.textRow, ++count;
    if (fileOf && !f.sideButtons) rows += f.textRow, ++count;  // else beside the top line
    if (f.fileLine) rows += f.textRow, ++count;
    if (f.group) rows += kGroupH, ++count;
    if (!f.sideButtons) rows += kButtonH, ++count;
    return rows + (count - 1) * f.gap;
}

void Add(WindowTemplate& t, ControlId id, ControlKind kind, Rect r, std::string label = {}) {
    t.controls.push_back({id, kind, r.x, r.y, r.w, r.h, std::move(label), 0});
}

void PlaceRows(WindowTemplate& t, Rect box, bool fileOf) {
    const Fit* fit = &kFits[std::size(kFits) - 1];
    for (const Fit& f : kFits) {
        if (RowsHeight(f, fileOf) <= box.h) {
            fit = &f;
            break;
        }
    }
    // A roomy box spreads its rows instead of leaving a band above the buttons.
    Fit f = *fit;
    const int gap = f.gap;  // across; only the rows' gap grows
    if (!f.sideButtons) {
        Fit wider = f;
        ++wider.gap;
        const int gaps = RowsHeight(wider, fileOf) - RowsHeight(f, fileOf);
        const int spare = box.h - RowsHeight(f, fileOf);
        if (gaps > 0 && spare > 0) f.gap = std::min(kMaxGap, f.gap + spare / gaps);
    }
    // Side buttons: a row of small buttons in the lower right corner; the rows beside it are
    // shortened to leave it room.
    constexpr int kSideW = 48, kSideH = 14;
    const int bandTop = box.y + box.h - kSideH;
    const int sideRow = 3 * kSideW + 2 * gap;
    int y = box.y;
    auto row = [&](int h) {
        const bool beside = f.sideButtons && y + h > bandTop;
        Rect r{box.x, y, beside ? box.w - sideRow - gap : box.w, h};
        y += h + f.gap;
        return r;
    };
    if (fileOf && f.sideButtons) {
        // Tight: "File N of M" at the right end of the top line's row.
        constexpr int kFileOfW = 60;
        Rect r = row(f.textRow);
        Add(t, kDlgTopLine, ControlKind::Text, {r.x, r.y, r.w - kFileOfW - gap, r.h});
        Add(t, kDlgFileOf, ControlKind::Text, {r.x + r.w - kFileOfW, r.y, kFileOfW, r.h});
    } else {
        Add(t, kDlgTopLine, ControlKind::Text, row(f.textRow));
        if (fileOf) Add(t, kDlgFileOf, ControlKind::Text, row(f.textRow));
    }
    if (f.merged) {
        Rect r = row(f.textRow);
        const int half = (r.w - gap) / 2;
        Add(t, kDlgProgress, ControlKind::Text, {r.x, r.y, half, r.h});
        Add(t, kDlgTimeLine, ControlKind::Text, {r.x + half + gap, r.y, r.w - half - gap, r.h});
    } else {
        Add(t, kDlgProgress, ControlKind::Text, row(f.textRow));
    }
    Add(t, kDlgPercent, ControlKind::Progress, row(f.textRow));
    {
        // The bar at the left, centred in its row; "4 connections, 2 mirrors" at the right.
        const Rect r = row(SegmentsRowHeight(f));
        const int textW = std::min(120, r.w * 55 / 100);
        const int barW = r.w - textW - gap;
        Add(t, kDlgSegments, ControlKind::Segments, {r.x, r.y + (r.h - f.segRow) / 2, barW, f.segRow});
        Add(t, kDlgConnections, ControlKind::Text, {r.x + barW + gap, r.y, textW, r.h});
    }
    if (!f.merged) Add(t, kDlgTimeLine, ControlKind::Text, row(f.textRow));
    if (f.status) {
        Rect r = row(f.textRow);
        Add(t, kDlgStateIcon, ControlKind::Icon, {r.x, r.y, kIcon, r.h});
        Add(t, kDlgStatusBox, ControlKind::Text, {r.x + kIcon + 2, r.y, r.w - kIcon - 2, r.h});
    }
    if (f.fileLine) Add(t, kDlgFileLine, ControlKind::Text, row(f.textRow));
    if (f.group) {
        Rect r = row(kGroupH);
        Add(t, 1021, ControlKind::Group, r, "Saving To");
        Add(t, kDlgFileLine, ControlKind::Text, {r.x + 5, r.y + 10, r.w - 10, f.textRow});
    }
    const ControlId buttons[] = {kDlgOptions, kDlgPause, kDlgCancel};
    if (f.sideButtons) {
        int bx = box.x + box.w - sideRow;
        for (ControlId id : buttons) {
            Add(t, id, ControlKind::Button, {bx, bandTop, kSideW, kSideH});
            bx += kSideW + gap;
        }
        return;
    }
    // Options at the left, Pause and Cancel at the right, on the bottom edge of the box.
    const int by = box.y + box.h - kButtonH;
    const int bw = std::min(kButtonW, (box.w - 2 * gap) / 3);
    Add(t, kDlgOptions, ControlKind::Button, {box.x, by, bw, kButtonH});
    Add(t, kDlgPause, ControlKind::Button, {box.x + box.w - 2 * bw - gap, by, bw, kButtonH});
    Add(t, kDlgCancel, ControlKind::Button, {box.x + box.w - bw, by, bw, kButtonH});
}

}  // namespace

const ControlRect* WindowTemplate::Find(ControlId id) const {
    for (const ControlRect& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

namespace {

const DownloadShape& ShapeOf(int templateId) {
    const DownloadShape* shape = &kShapes[0];
    for (const DownloadShape& s : kShapes)
        if (s.id == templateId) shape = &s;
    return *shape;
}

WindowTemplate BuildDownloadTemplate(const DownloadShape* shape);

}  // namespace

WindowTemplate DownloadTemplate(int templateId) {
    return BuildDownloadTemplate(&ShapeOf(templateId));
}

bool HasFaceArea(int templateId) {
    return ShapeOf(templateId).face.w > 0;
}

WindowTemplate NativeFormTemplate(int templateId, int widthUnits, int heightUnits) {
    DownloadShape shape = ShapeOf(templateId);
    shape.face = {};
    shape.faceOnly = false;
    if (widthUnits > 0 && heightUnits > 0) {
        shape.width = widthUnits;
        shape.height = heightUnits;
    }
    shape.width = std::max(shape.width, kMinNativeWidth);
    shape.height = std::max(shape.height, kMinNativeHeight);
    return BuildDownloadTemplate(&shape);
}

namespace {

WindowTemplate BuildDownloadTemplate(const DownloadShape* shape) {
    WindowTemplate t;
    t.id = shape->id;
    t.width = shape->width;
    t.height = shape->height;
    if (shape->picture.w) Add(t, 1028, ControlKind::Picture, shape->picture);
    if (shape->face.w) Add(t, 1022, ControlKind::Face, shape->face);
    if (shape->faceOnly) return t;

    // What is left for the rows: right of the picture, below the face (or beside it, when the face
    // sits in the upper right over the rows' column).
    Rect box{kMargin, kMargin, t.width - 2 * kMargin, t.height - 2 * kMargin};
    if (shape->picture.w) {
        box.x = shape->picture.x + shape->picture.w + kMargin;
        box.w = t.width - box.x - kMargin;
    }
    if (shape->face.w) {
        const int below = shape->face.y + shape->face.h + 4;
        box.h = box.y + box.h - below;
        box.y = below;
        // Below a face that ends under the picture the rows take the whole width.
        if (shape->picture.w && below >= shape->picture.y + shape->picture.h) {
            box.x = kMargin;
            box.w = t.width - 2 * kMargin;
        }
    }
    // Without a picture the button row ends above the "Powered by" line, which takes the bottom
    // left corner.
    if (!shape->picture.w && t.id != 157 && t.id != 158) box.h -= 4;
    PlaceRows(t, box, shape->fileOf);
    // The "Powered by" line in the bottom margin, at the left; the smallest templates have none.
    if (t.id != 157 && t.id != 158) Add(t, kDlgPoweredBy, ControlKind::Text, {1, t.height - kMargin, 110, 6});
    return t;
}

}  // namespace

namespace {

// A column of "label  field" rows for the dialogs.
struct Column {
    WindowTemplate& t;
    int x, y, labelW, fieldW;
    int rowH = 12, gap = 3;

    void Label(ControlId id, const std::string& text, int h = 10) {
        Add(t, id, ControlKind::Text, {x, y, labelW + fieldW, h}, text);
        y += h + gap;
    }
    void Field(ControlId id, ControlKind kind, const std::string& label) {
        Add(t, -id, ControlKind::Text, {x, y + std::max(2, (rowH - 10) / 2), labelW, 10}, label);
        Add(t, id, kind, {x + labelW, y, fieldW, rowH});
        y += rowH + gap;
    }
    void Check(ControlId id, const std::string& label) {
        Add(t, id, ControlKind::Check, {x, y, labelW + fieldW, 10}, label);
        y += 10 + gap;
    }
};

void Buttons(WindowTemplate& t, std::initializer_list<ControlId> ids, int w = 50) {
    int x = t.width - kMargin - static_cast<int>(ids.size()) * (w + 4) + 4;
    for (ControlId id : ids) {
        Add(t, id, ControlKind::Button, {x, t.height - kMargin - 14, w, 14});
        x += w + 4;
    }
}

WindowTemplate SaveTemplate(int templateId) {
    WindowTemplate t;
    t.width = 300;
    t.height = 160;
    int x = kMargin;
    if (templateId == 146) {
        // The wizard form: the picture at the left.
        Add(t, 1028, ControlKind::Picture, {kMargin, kMargin, 81, 122});
        x = 95;
    }
    const int w = t.width - x - kMargin;
    Add(t, kSaveMessage, ControlKind::Text, {x, kMargin, w, 52});
    Add(t, kSavePath, ControlKind::Edit, {x, 64, w - 44, 13});
    Add(t, kSaveBrowse, ControlKind::Button, {x + w - 40, 63, 40, 14});
    Add(t, kSaveFreeLabel, ControlKind::Text, {x, 84, 100, 10});
    Add(t, kSaveFree, ControlKind::Text, {x + 104, 84, 60, 10});
    Add(t, kSaveNeededLabel, ControlKind::Text, {x, 96, 100, 10});
    Add(t, kSaveNeeded, ControlKind::Text, {x + 104, 96, 60, 10});
    Add(t, kSaveWarning, ControlKind::Text, {x, 110, w, 10});
    Buttons(t, {kSaveNext, kSaveCancel});
    return t;
}

WindowTemplate ProxyTemplate(int templateId) {
    WindowTemplate t;
    t.width = templateId == 153 ? 320 : 240;
    t.height = templateId == 153 ? 196 : 204;
    int x = kMargin;
    if (templateId == 153) {
        Add(t, kProxyPicture, ControlKind::Picture, {kMargin, kMargin, 81, 155});
        x = 95;
    }
    const int w = t.width - x - kMargin;
    Add(t, kProxyUseCheck, ControlKind::Check, {x, kMargin, w, 10},
        "Use Proxy Servers to connect to the Internet.");
    Add(t, kProxyTabs, ControlKind::Choice, {x, 22, 110, 13});
    Add(t, kProxyExplain, ControlKind::Text, {x, 40, w, 40});
    const int labelW = 80;
    const int fieldW = w - labelW;
    auto page = [&](ControlId base, const char* server, bool ftp, bool socks) {
        // Rows as high as GTK's entries and buttons, so no field reaches into the next row.
        Column c{t, x, 40, labelW, fieldW};
        c.rowH = 16;
        c.gap = 3;
        const ControlId serverId = base + (socks || !ftp ? 1426 : 1427);
        c.Field(serverId, ControlKind::Combo, server);
        const ControlId portId = base + (socks ? 1384 : ftp ? 1235 : 1236);
        // Port and Find on one row, of one height, Find right after the port.
        Add(t, -portId, ControlKind::Text, {x, c.y + 3, labelW, 10}, "Port:");
        Add(t, portId, ControlKind::Edit, {x + labelW, c.y, 40, c.rowH});
        Add(t,
            base + (socks ? 1383
                    : ftp ? 1029
                          : 1028),
            ControlKind::Button, {x + labelW + 44, c.y, 50, c.rowH}, "&Find");
        c.y += c.rowH + c.gap;
        if (socks) {
            c.Field(kProxySocksType, ControlKind::Choice, "SOCKS proxy type:");
            c.Check(kProxySocksHttp, "Use SOCKS with HTTP connections");
            c.Check(kProxySocksFtp, "Use SOCKS with FTP connections");
        } else if (ftp) {
            c.Field(kProxyFtpType, ControlKind::Choice, "FTP proxy type:");
            c.Check(kProxyFtpWithHttp, "Use HTTP with the FTP proxy");
        } else {
            c.Check(kProxyHttpForFtp, "Use HTTP proxy for FTP addresses");
            c.Check(kProxyHttpNoCache, "Tell the proxy not to use caches");
        }
        c.Check(base + 1042, "Login to the proxy");
        c.Field(base + 1070, ControlKind::Edit, "User name:");
        if (!socks) c.Check(base + 1069, "Remember the password");
        c.Field(base + 1071, ControlKind::Password, "Password:");
    };
    page(kProxyHttpBase, "HTTP proxy server:", false, false);
    page(kProxyFtpBase, "FTP proxy server:", true, false);
    page(kProxySocksBase, "SOCKS proxy server:", false, true);
    Buttons(t, {kProxyOk, kProxyCancel});
    return t;
}

}  // namespace

WindowTemplate DialogTemplate(DialogKind kind, int templateId) {
    WindowTemplate t;
    switch (kind) {
        case DialogKind::SaveLocation:
            return SaveTemplate(templateId);  // 146 with the wizard picture, else 163
        case DialogKind::Proxy:
            return ProxyTemplate(templateId);
        case DialogKind::Folder: {
            t.width = 260;
            t.height = 76;
            Add(t, kDirTitle, ControlKind::Text, {kMargin, kMargin, 246, 20});
            Add(t, kDirPath, ControlKind::Edit, {kMargin, 32, 196, 13});
            // Browse opens the desktop's own folder chooser and puts its answer in the field.
            Add(t, -kDirPath, ControlKind::Button, {207, 31, 46, 14}, "&Browse...");
            Buttons(t, {kDirOk, kDirCancel});
            return t;
        }
        case DialogKind::Login: {
            t.width = 220;
            t.height = 100;
            Column c{t, kMargin, kMargin, 60, 146};
            c.Label(kLoginPrompt, "", 26);
            c.Field(kLoginUser, ControlKind::Edit, "&User name:");
            c.Field(kLoginPassword, ControlKind::Password, "&Password:");
            Add(t, kLoginRemember, ControlKind::Button, {kMargin, t.height - kMargin - 14, 70, 14});
            Buttons(t, {kLoginOk, kLoginCancel});
            t.controls.back().secondary = kLoginCountdown;
            return t;
        }
        case DialogKind::TextViewer:
            t.width = 320;
            t.height = 200;
            Add(t, kViewTextText, ControlKind::TextArea, {kMargin, kMargin, 306, 164});
            Buttons(t, {kViewTextOk});
            return t;
        case DialogKind::About:
            t.width = 240;
            t.height = 140;
            Add(t, kAboutVersion, ControlKind::Text, {kMargin, kMargin, 226, 10});
            Add(t, kAboutCompany, ControlKind::Text, {kMargin, 20, 226, 10});
            Add(t, kAboutCredits, ControlKind::Text, {kMargin, 34, 226, 64});
            Add(t, kAboutLink, ControlKind::Link, {kMargin, 102, 150, 12});
            Buttons(t, {kAboutOk});
            return t;
    }
    return t;
}

WindowTemplate MessageBoxTemplate() {
    WindowTemplate t;
    t.width = 230;
    t.height = 70;
    Add(t, kMsgBoxIcon, ControlKind::Icon, {kMargin, kMargin, 20, 20});
    Add(t, kMsgBoxText, ControlKind::Text, {34, kMargin, 189, 34});
    Buttons(t, {kMsgBoxButton1, kMsgBoxButton2, kMsgBoxButton3});
    for (ControlRect& c : t.controls)
        if (c.kind == ControlKind::Button) c.secondary = kMsgBoxSecondary + c.id;
    return t;
}

int DialogUnitsToPixelsX(int units, double charWidth) {
    return static_cast<int>(std::lround(units * charWidth / 4.0));
}

int DialogUnitsToPixelsY(int units, double charHeight) {
    return static_cast<int>(std::lround(units * charHeight / 8.0));
}

PixelSize ClampFaceSize(int width, int height, int workAreaWidth, int workAreaHeight) {
    if (width <= 0 || height <= 0) return {};
    PixelSize s{std::max(width, kMinFaceWidth), std::max(height, kMinFaceHeight)};
    // A work area too small for the minimum still gets the minimum: a window must fit its controls.
    if (workAreaWidth > 0) s.width = std::max(kMinFaceWidth, std::min(s.width, workAreaWidth));
    if (workAreaHeight > 0) s.height = std::max(kMinFaceHeight, std::min(s.height, workAreaHeight));
    return s;
}

}  // namespace wf
