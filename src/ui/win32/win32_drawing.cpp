/*
 * Paints with GDI what no standard control offers, and moves pictures in and out of the program.
 * The three drawing functions work on a device context and rectangle given by the caller, and keep
 * no state between calls except the decoded wizard picture. That picture is one per process:
 * SetWin32WizardPicture decodes a PNG into it and DrawWizardPictureGdi reads it at each paint, so
 * a new picture shows at the next repaint. The last function goes the other way and saves a
 * window's area of the screen as a BMP file.
 */
#include "ui/win32/win32_drawing.h"

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/wide.h"
#include "ui/segment_geometry.h"
#include "ui/win32/win32_view.h"

namespace wf {

namespace {

// The publisher's picture, decoded once: premultiplied BGRA, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

// A width or height of 0, as at the start or after an empty PNG, means that there is no picture.
Picture& WizardPicture() {
    static Picture picture;
    return picture;
}

// The largest picture decoded: far more than a picture column shows, and a bounded amount of memory.
constexpr UINT kMaxPictureSide = 2048;

}  // namespace

void DrawSegmentBarGdi(HDC dc, const RECT& rect, const std::vector<SegmentCell>& cells) {
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    // The clip region and the viewport origin are both changed below. RestoreDC puts them back, as
    // the caller's context is used for other drawing too.
    const int saved = SaveDC(dc);
    // The clip comes before the origin moves, while rect's coordinates still mean what the caller
    // meant. After the move (0, 0) is the bar's own corner, which is how PaintSegmentBar is given
    // its area: by width and height alone.
    IntersectClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);  // nothing outside the control
    SetViewportOrgEx(dc, rect.left, rect.top, nullptr);
    auto fill = [dc](SegmentRgb c, int x, int y, int w, int h) {
        // A span can round down to nothing in a narrow bar. It is left out here, because a
        // rectangle with its edges swapped is no empty rectangle to GDI.
        if (w <= 0 || h <= 0) return;
        const RECT r{x, y, x + w, y + h};
        SetDCBrushColor(dc, RGB(c.r, c.g, c.b));
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    };
    // The palette is built from the system's colours at each paint, so a change of theme needs no
    // notice here.
    const COLORREF accent = GetSysColor(COLOR_HIGHLIGHT), face = GetSysColor(COLOR_BTNFACE);
    const SegmentRgb background{GetRValue(face), GetGValue(face), GetBValue(face)};
    fill(background, 0, 0, width, height);
    PaintSegmentBar(width, height, cells,
                    SegmentPaletteOf({GetRValue(accent), GetGValue(accent), GetBValue(accent)}, background), fill);
    RestoreDC(dc, saved);
}

void DrawStateIconGdi(HDC dc, const RECT& r, const std::string& name) {
    // The message box's icons are the system's own.
    LPCWSTR system = name == "error"      ? IDI_ERROR
                     : name == "question" ? IDI_QUESTION
                     : name == "warning"  ? IDI_WARNING
                     : name == "app"      ? IDI_INFORMATION
                                          : nullptr;
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int side = std::min(w, h);
    // The size tells the two uses of a name apart. "error" in a 32 pixel square is the message
    // box's system icon, while in a 16 pixel square it becomes the red disc below.
    if (system && side >= 20) {
        if (HICON icon = LoadIconW(nullptr, system)) DrawIconEx(dc, r.left, r.top, icon, side, side, 0, nullptr, DI_NORMAL);
        return;
    }
    // The download window's small state icons: a disc in the state's colour with its sign in white.
    const int s = std::max(6, side - 2);
    // One pixel is kept free at the left and the disc is centred in height. For a 16 by 16 place
    // side is 16, so s is 14, x is left + 1 and y is top + 1.
    const int x = r.left + 1, y = r.top + (h - s) / 2;
    COLORREF colour = RGB(0x35, 0x84, 0xe4);  // active, receiving, connecting
    if (name == "done") colour = RGB(0x26, 0xa2, 0x69);
    if (name == "error") colour = RGB(0xc0, 0x1c, 0x28);
    if (name == "waiting" || name == "busy" || name == "stopped" || name == "idle") colour = RGB(0x77, 0x76, 0x7b);
    const int saved = SaveDC(dc);
    SelectObject(dc, GetStockObject(DC_BRUSH));
    SelectObject(dc, GetStockObject(DC_PEN));
    SetDCBrushColor(dc, colour);
    SetDCPenColor(dc, colour);
    Ellipse(dc, x, y, x + s, y + s);
    // The sign's strokes grow with the disc, a seventh of its size but at least one pixel: 2
    // pixels at s = 14, 4 at s = 28.
    HPEN pen = CreatePen(PS_SOLID, std::max(1, s / 7), RGB(255, 255, 255));
    SelectObject(dc, pen);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    // Points are given as fractions of the disc, so one set of numbers serves all sizes. At s = 14
    // the point (0.5, 0.24) lands 7 pixels right of and 3 pixels below the disc's corner.
    auto line = [&](double x0, double y0, double x1, double y1) {
        MoveToEx(dc, x + static_cast<int>(x0 * s), y + static_cast<int>(y0 * s), nullptr);
        LineTo(dc, x + static_cast<int>(x1 * s), y + static_cast<int>(y1 * s));
    };
    if (name == "done") {
        line(0.25, 0.52, 0.43, 0.70);
        line(0.43, 0.70, 0.76, 0.32);
    } else if (name == "error") {
        line(0.32, 0.32, 0.68, 0.68);
        line(0.68, 0.32, 0.32, 0.68);
    } else if (name == "stopped") {
        line(0.38, 0.28, 0.38, 0.72);
        line(0.62, 0.28, 0.62, 0.72);
    } else if (name == "waiting" || name == "busy") {
        // Strokes of almost no length: it is the pen's width that gives the dots their size.
        for (double dx : {0.28, 0.5, 0.72}) line(dx, 0.5, dx + 0.02, 0.5);
    } else if (name == "connecting") {
        line(0.28, 0.5, 0.72, 0.5);
        line(0.56, 0.34, 0.72, 0.5);
        line(0.72, 0.5, 0.56, 0.66);
    } else if (name != "idle") {  // active, receiving: the arrow down
        line(0.5, 0.24, 0.5, 0.74);
        line(0.32, 0.56, 0.5, 0.74);
        line(0.5, 0.74, 0.68, 0.56);
    }
    // Restoring first takes the pen out of the context. GDI does not delete a pen that is still
    // selected, so the other order would leak one at each paint.
    RestoreDC(dc, saved);
    DeleteObject(pen);
}

void DrawWizardPictureGdi(HDC dc, const RECT& r) {
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    const int w = r.right - r.left, h = r.bottom - r.top;
    const Picture& p = WizardPicture();
    if (p.width <= 0 || p.height <= 0) {
        // Without the publisher's picture, the program's icon in an etched frame.
        RECT frame = r;
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        if (!icon) icon = LoadIconW(nullptr, IDI_APPLICATION);
        const int side = std::min(w, h) * 2 / 3;
        DrawIconEx(dc, r.left + (w - side) / 2, r.top + (h - side) / 2, icon, side, side, 0, nullptr, DI_NORMAL);
        return;
    }
    // Scaled to fit its place with its proportions kept, at the top left as the template has it.
    const double scale = std::min(static_cast<double>(w) / p.width, static_cast<double>(h) / p.height);
    // The smaller of the two ratios decides. A 200 by 400 picture in a 100 by 100 place gives 0.5
    // and 0.25, so it is drawn 50 by 100. The floor of one pixel keeps a very thin picture from
    // vanishing.
    const int dw = std::max(1, static_cast<int>(p.width * scale)), dh = std::max(1, static_cast<int>(p.height * scale));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = p.width;
    // A negative height means top row first, the order in which the pixels were decoded. With 32
    // bits a pixel the rows need no padding, so one memcpy fills the whole bitmap.
    bi.bmiHeader.biHeight = -p.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return;
    std::memcpy(bits, p.pixels.data(), p.pixels.size());
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    SetStretchBltMode(dc, HALFTONE);
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // AC_SRC_ALPHA expects colours already multiplied by their alpha, which is the format the
    // decoder was asked for. If blending fails, the picture is copied without its transparency.
    if (!GdiAlphaBlend(dc, r.left, r.top, dw, dh, memory, 0, 0, p.width, p.height, blend))
        StretchBlt(dc, r.left, r.top, dw, dh, memory, 0, 0, p.width, p.height, SRCCOPY);
    // The bitmap must leave the memory context before it is deleted.
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
}

// Decodes into local variables and touches the shared picture only at the very end, so a PNG that
// is refused leaves the earlier picture in use. Empty input is no error: it removes the picture
// and brings the icon back.
bool SetWin32WizardPicture(const std::string& png, std::string& why) {
    Picture& picture = WizardPicture();
    if (png.empty()) {
        picture = {};
        return true;
    }
    // A file cut short may still decode into part of a picture: it must end with its end chunk.
    static const unsigned char kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    if (png.size() < sizeof kEnd || std::memcmp(png.data() + png.size() - sizeof kEnd, kEnd, sizeof kEnd) != 0) {
        why = "the PNG file is cut short or damaged";
        return false;
    }
    // COM may already be running on this thread. A repeated call still succeeds and has to be
    // balanced, while a thread set up for the other threading model gives a failure that must not
    // be. That is why CoUninitialize below hangs on this result and not on hr.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    // From here each step runs only if the ones before it succeeded, so hr ends up holding the
    // first failure and the pointers not reached stay null for the release loop.
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
    if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
    // The stream reads straight from png's memory without a copy. That holds because it is
    // released before this function returns.
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(png.data())),
                                          static_cast<DWORD>(png.size()));
    if (SUCCEEDED(hr)) hr = factory->CreateDecoderFromStream(stream, &GUID_ContainerFormatPng, WICDecodeMetadataCacheOnDemand, &decoder);
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
    UINT w = 0, h = 0;
    if (SUCCEEDED(hr)) hr = frame->GetSize(&w, &h);
    bool tooLarge = false;
    // Checked before the pixel buffer is made, since the size comes from the file. At the limit
    // the buffer takes 2048 * 2048 * 4 bytes, which is 16 MiB.
    if (SUCCEEDED(hr) && (w > kMaxPictureSide || h > kMaxPictureSide || w == 0 || h == 0)) tooLarge = true;
    std::vector<unsigned char> pixels;
    if (SUCCEEDED(hr) && !tooLarge) hr = factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(hr) && !tooLarge)
        hr = converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom);
    if (SUCCEEDED(hr) && !tooLarge) {
        pixels.resize(static_cast<size_t>(w) * h * 4);
        hr = converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data());
    }
    // Users go before what they use, the factory last, and all of them before CoUninitialize,
    // after which their code may be unloaded.
    for (IUnknown* u : std::initializer_list<IUnknown*>{converter, frame, decoder, stream, factory})
        if (u) u->Release();
    if (SUCCEEDED(init)) CoUninitialize();
    if (tooLarge) {
        why = "larger than " + std::to_string(kMaxPictureSide) + " pixels a side";
        return false;
    }
    if (FAILED(hr)) {
        why = "the PNG data is damaged (" + WindowsErrorText(static_cast<unsigned long>(hr)) + ")";
        return false;
    }
    picture.width = static_cast<int>(w);
    picture.height = static_cast<int>(h);
    picture.pixels = std::move(pixels);
    return true;
}

bool WriteWindowBmp(const std::string& path, HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // Without an area there is nothing to save, and CreateDIBSection would refuse the size anyway.
    if (w <= 0 || h <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;  // bottom row first, as a BMP file keeps them
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // From the screen: the frame as Windows drew it and every control as it is drawn.
        ok = BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY | CAPTUREBLT) != FALSE;
        // GDI may still hold the copy in its batch. The flush makes sure that the pixels are in
        // bits before the program reads that memory itself.
        GdiFlush();
        SelectObject(memory, old);
        // BMP rows are padded to a multiple of four bytes. At a width of 101, 303 bytes become
        // 304. CreateDIBSection lays out its rows in the same way, so the block is written as it
        // stands.
        const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
        const DWORD size = stride * static_cast<DWORD>(h);
        BITMAPFILEHEADER fh{};
        fh.bfType = 0x4D42;
        fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
        fh.bfSize = fh.bfOffBits + size;
        FILE* f = ok ? _wfopen(Utf8ToWide(path).c_str(), L"wb") : nullptr;
        ok = f && std::fwrite(&fh, sizeof fh, 1, f) == 1 && std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
             std::fwrite(bits, 1, size, f) == size;
        // Buffered data may reach the disk only on closing, so a failed close means a failed file.
        if (f && std::fclose(f) != 0) ok = false;
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace wf
