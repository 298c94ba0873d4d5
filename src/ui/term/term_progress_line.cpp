#include "ui/term/term_progress_line.h"

#include <algorithm>
#include <cctype>

#include "util/text.h"

namespace wf {

namespace {

constexpr size_t kBarMin = 10;  // between the brackets
constexpr size_t kBarMax = 30;
constexpr size_t kCutMin = 8;  // a cut piece shorter than this says too little to be worth it
constexpr size_t kMessageMin = 20;  // a message cut shorter than this loses the figures' totals first
constexpr int kFigureRank = 60;  // the bar and the figures rank from here up

// Display order; what goes first when the room runs out is the lowest rank.
enum Piece { kBar, kPercent, kBytes, kSpeed, kTime, kNote, kConnections, kStatus, kFileOf, kKeys, kPieces };

struct Item {
    Piece piece;
    std::vector<std::string> forms;  // the longest first; "" for the bar, which is drawn at the end
    int rank;
    bool cuttable;  // words: a part of it still says something
    bool cutFirst;  // the line's message (why the file stopped): cut before any figure goes
    int shortened = 0;  // forms given up so far
    const std::string& Text() const { return forms.front(); }
};

size_t Columns(const Item& item, size_t barInner) {
    return item.piece == kBar ? barInner + 2 : TextColumns(item.Text());
}

size_t Total(const std::vector<Item>& items, size_t sep, size_t barInner) {
    size_t total = 0;
    for (const Item& item : items) total += Columns(item, barInner);
    return items.empty() ? 0 : total + sep * (items.size() - 1);
}

// Until the rest fits: the message is cut, else the lowest-ranked piece takes its shorter form or
// goes. dropped gets what went.
std::vector<Item> Keep(std::vector<Item> items, size_t width, size_t sep, std::vector<Item>& dropped) {
    for (size_t total; !items.empty() && (total = Total(items, sep, kBarMin)) > width;) {
        const size_t over = total - width;
        auto lowest = items.begin();
        for (auto it = items.begin(); it != items.end(); ++it)
            if (it->rank <= lowest->rank) lowest = it;  // of equal ranks the later one goes first
        // Once only the bar and the figures would go, the message is cut instead while it stays
        // readable; short of that the bar goes, then the figures take their shorter forms, then the
        // message is cut as far as its words allow.
        auto message = std::find_if(items.begin(), items.end(), [](const Item& i) { return i.cutFirst; });
        if (message != items.end() && lowest->rank >= kFigureRank) {
            const size_t columns = TextColumns(message->Text());
            std::string cut;
            if (message->forms.size() > 1) {
                cut = message->forms[1];
            } else if (message->cuttable && columns > over + kCutMin) {
                cut = CutAtWord(message->Text(), columns - over);
            }
            auto longer = std::find_if(items.begin(), items.end(), [](const Item& i) { return i.forms.size() > 1; });
            const bool onlyFigures = std::none_of(items.begin(), items.end(), [](const Item& i) {
                return !i.cutFirst && i.rank <= kFigureRank;
            });
            if (onlyFigures && TextColumns(cut) < kMessageMin && longer != items.end()) {
                longer->forms.erase(longer->forms.begin());
                ++longer->shortened;
                continue;
            }
            if (TextColumns(cut) >= (onlyFigures ? kCutMin : kMessageMin)) {
                if (message->forms.size() > 1) ++message->shortened;
                message->forms = {cut};
                message->cuttable = false;
                message->cutFirst = false;
                continue;
            }
        }
        if (lowest->forms.size() > 1) {
            lowest->forms.erase(lowest->forms.begin());
            ++lowest->shortened;
            continue;
        }
        dropped.push_back(*lowest);
        items.erase(lowest);
    }
    return items;
}

// What a fit gave up: the pieces that went, and the shorter forms taken.
size_t Losses(const std::vector<Item>& kept, const std::vector<Item>& dropped) {
    size_t losses = dropped.size() * 2;
    for (const Item& item : kept) losses += static_cast<size_t>(item.shortened);
    return losses;
}

// "4 connections, 2 mirrors" as "4 connections": the count of mirrors is the first to go.
std::string WithoutMirrors(const std::string& text) {
    const size_t comma = text.find(", ");
    return comma == std::string::npos ? "" : text.substr(0, comma);
}

// "5.10MB / 11.00MB" as "5.10MB": what came so far, without the total.
std::string CurrentOnly(const std::string& text) {
    const size_t slash = text.find(" / ");
    return slash == std::string::npos ? "" : text.substr(0, slash);
}

// "Elapsed: 0:00:12 (Ave. 938.7 KB/s)" as "Elapsed: 0:00:12": the aside in brackets goes whole.
std::string WithoutAside(const std::string& text) {
    const size_t open = text.rfind(" (");
    return open == std::string::npos || text.back() != ')' ? "" : Trim(text.substr(0, open));
}

// "12.50MB / 40.00MB (31%)" without its " (31%)"; found tells whether it had one.
std::string WithoutPercent(const std::string& text, bool& found) {
    found = false;
    if (text.size() < 4 || text.compare(text.size() - 2, 2, "%)") != 0) return text;
    const size_t open = text.rfind('(');
    if (open == std::string::npos) return text;
    for (size_t i = open + 1; i + 2 < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return text;
    found = true;
    return Trim(text.substr(0, open));
}

}  // namespace

std::string SegmentBarText(const std::vector<SegmentCell>& cells, size_t width) {
    const size_t n = cells.size();
    if (n == 0 || width == 0) return "";
    const size_t chars = std::min(n, width);
    std::string bar;
    bar.reserve(chars);
    for (size_t k = 0; k < chars; ++k) {
        const size_t first = k * n / chars;
        const size_t last = std::max(first + 1, (k + 1) * n / chars);
        bool allDone = true, active = false;
        for (size_t i = first; i < last; ++i) {
            allDone = allDone && cells[i] == SegmentCell::Done;
            active = active || cells[i] == SegmentCell::Active;
        }
        bar += allDone ? '#' : active ? '>' : '.';
    }
    return bar;
}

std::string ProgressBarText(const std::vector<SegmentCell>& cells, int percent, size_t width) {
    std::string inner;
    if (!cells.empty()) {
        const std::string groups = SegmentBarText(cells, width);
        // Fewer segments than characters: each segment gets its share of the width.
        for (size_t k = 0; k < width; ++k) inner += groups[k * groups.size() / width];
    } else {
        const size_t filled = width * static_cast<size_t>(std::clamp(percent, 0, 100)) / 100;
        inner.assign(filled, '#');
        if (filled < width) inner += '>';
        inner.resize(width, '.');
    }
    return "[" + inner + "]";
}

ProgressLineParts LinePartsOf(int percent, const std::string& progress, const std::string& timeLine,
                              const std::string& connections, const std::string& fileOf,
                              const std::string& status) {
    ProgressLineParts p;
    bool hadPercent = false;
    p.bytes = WithoutPercent(Trim(progress), hadPercent);
    // A size that is not known shows no percent in the text, and the bar's stays at 0.
    p.percent = hadPercent || percent > 0 ? percent : -1;
    p.bar = p.percent >= 0;
    const std::string line = Trim(timeLine);
    const std::string leftAt = " Left At ";
    const std::string spentAt = "  (At ";
    if (size_t at = line.find(leftAt); at != std::string::npos) {
        p.time = line.substr(0, at) + " left";
        p.speed = line.substr(at + leftAt.size());
    } else if (size_t at2 = line.find(spentAt); at2 != std::string::npos && line.back() == ')') {
        p.time = line.substr(0, at2) + " elapsed";
        p.speed = line.substr(at2 + spentAt.size(), line.size() - at2 - spentAt.size() - 1);
    } else {
        p.note = line;
    }
    p.connections = Trim(connections);
    p.fileOf = Trim(fileOf);
    p.status = Trim(status);
    p.stopped = p.speed.empty();
    return p;
}

FittedLine FitProgressLine(const ProgressLineParts& parts, size_t width, const std::string& keys) {
    const bool live = width > 0;
    std::vector<Item> items;
    auto add = [&items](Piece piece, std::vector<std::string> forms, int rank, bool cuttable = false,
                        bool cutFirst = false) {
        forms.erase(std::remove(forms.begin() + 1, forms.end(), std::string()), forms.end());
        if (piece == kBar || !forms.front().empty()) items.push_back({piece, forms, rank, cuttable, cutFirst, 0});
    };
    const bool stopped = parts.stopped && !parts.status.empty();
    if (live && parts.bar && parts.percent >= 0) add(kBar, {""}, kFigureRank);
    // Always three columns and the sign, so the figures after it do not shift as it grows.
    std::string percent = std::to_string(std::clamp(parts.percent, 0, 100)) + "%";
    percent.insert(0, 4 - percent.size(), ' ');
    if (parts.percent >= 0) add(kPercent, {percent}, 100);
    add(kBytes, {parts.bytes, CurrentOnly(parts.bytes)}, 90);
    add(kSpeed, {parts.speed}, 70);
    add(kTime, {parts.time}, 80);
    // The note is the line's message. One of figures (the elapsed time and the average speed) loses
    // the average whole, never a part of a figure; one of words is cut at a blank.
    const std::string noteHead = WithoutAside(parts.note);
    add(kNote, {parts.note, noteHead}, 80, noteHead.empty(), true);
    add(kConnections, {parts.connections, WithoutMirrors(parts.connections)}, 50);
    // While nothing moves, the status says why: it is the line's message then.
    add(kStatus, {parts.status}, stopped ? 95 : 40, true, stopped);
    add(kFileOf, {parts.fileOf}, 30);

    FittedLine fitted;
    size_t sep = 2;
    std::vector<Item> dropped;
    std::vector<Item> kept = items;
    if (live) {
        kept = Keep(items, width, 2, dropped);
        if (Losses(kept, dropped) > 0) {
            // One blank between the pieces, when that keeps a piece or its longer form.
            std::vector<Item> tighterDropped;
            std::vector<Item> tighter = Keep(items, width, 1, tighterDropped);
            if (Losses(tighter, tighterDropped) < Losses(kept, dropped)) {
                kept = std::move(tighter);
                dropped = std::move(tighterDropped);
                sep = 1;
            }
        }
    }
    size_t room = live ? width - std::min(width, Total(kept, sep, kBarMin)) : 0;
    // A piece of words that did not fit whole goes in cut, then the keys when they fit whole, and
    // the bar grows into the rest.
    std::sort(dropped.begin(), dropped.end(), [](const Item& a, const Item& b) { return a.rank > b.rank; });
    for (const Item& d : dropped) {
        const size_t extra = kept.empty() ? 0 : sep;
        if (!d.cuttable || room < extra + kCutMin) continue;
        const std::string cut = CutAtWord(d.Text(), room - extra);
        if (TextColumns(cut) < kCutMin) continue;
        kept.push_back({d.piece, {cut}, d.rank, false, false, 0});
        room -= extra + TextColumns(cut);
    }
    if (!keys.empty() && (!live || room >= sep + TextColumns(keys))) {
        kept.push_back({kKeys, {keys}, 10, false, false, 0});
        if (live) room -= sep + TextColumns(keys);
    }
    const bool hasBar = std::any_of(kept.begin(), kept.end(), [](const Item& i) { return i.piece == kBar; });
    const size_t barInner = kBarMin + (hasBar ? std::min(room, kBarMax - kBarMin) : 0);
    // Nothing fits whole: the most important piece, cut at a blank (or nothing at all).
    if (kept.empty() && !items.empty()) {
        auto top = std::max_element(items.begin(), items.end(),
                                    [](const Item& a, const Item& b) { return a.rank < b.rank; });
        const std::string cut = top->piece == kBar ? "" : CutAtWord(Trim(top->forms.back()), width);
        if (!cut.empty()) kept.push_back({top->piece, {cut}, top->rank, false, false, 0});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Item& a, const Item& b) { return a.piece < b.piece; });
    for (const Item& item : kept) {
        if (!fitted.line.empty()) fitted.line += std::string(sep, ' ');
        if (item.piece == kBar) {
            fitted.line += ProgressBarText(parts.segments, parts.percent, barInner);
        } else if (item.piece == kPercent && !hasBar) {
            fitted.line += Trim(item.Text());
        } else {
            fitted.line += item.Text();
        }
        if (item.piece == kKeys) fitted.keysOnLine = true;
    }
    if (keys.empty()) fitted.keysOnLine = true;
    return fitted;
}

}  // namespace wf
