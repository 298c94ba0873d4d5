// wayfetch-build: makes a customised copy of the program by appending a data block to it.
//
//   wayfetch-build PROGRAM BLOCK OUT [--pieces SECTION=LOCALFILE]... [--hide-urls] [--picture FILE.png]
//
// The copy is PROGRAM padded with zero bytes to the offset where the program looks for its block,
// then two CR LF, the start marker, BLOCK's text with CR LF line ends and the end marker. PROGRAM
// itself is never changed. A file section that lists alternate URLs without HasAlts gets
// HasAlts=1, and a line on stderr says so. --picture puts a PNG file into the block as the
// windows' wizard picture (section [WizardPicture], Base64 lines).
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/data_block.h"
#include "app/wizard_picture.h"
#include "list/scramble.h"
#include "list/segment_rule.h"
#include "platform/fs.h"
#include "util/sha1.h"

namespace {

using namespace wf;

int Fail(const std::string& msg) {
    std::fprintf(stderr, "wayfetch-build: %s\n", msg.c_str());
    return 2;
}

std::string ToCrLf(const std::string& in) {
    std::string out;
    out.reserve(in.size() + in.size() / 20);
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> SplitLines(const std::string& crlfText) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < crlfText.size()) {
        size_t e = crlfText.find("\r\n", pos);
        if (e == std::string::npos) e = crlfText.size();
        lines.push_back(crlfText.substr(pos, e - pos));
        pos = e + 2;
    }
    return lines;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string KeyOf(const std::string& line) {
    std::string t = Trim(line);
    size_t eq = t.find('=');
    return (eq == std::string::npos || eq == 0 || t[0] == '[') ? "" : t.substr(0, eq);
}

struct PieceKeys {
    std::vector<std::pair<std::string, std::string>> keys;
};

// The segment keys of a local copy of a file: size, map and one checksum per piece (the first
// 10 hexadecimal digits of the piece's SHA-1).
bool MakePieceKeys(const std::string& path, PieceKeys& out, std::string& error) {
    int fd = OpenNoFollow(path, O_RDONLY);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = path + " is not a regular file";
        return false;
    }
    const int64_t size = st.st_size;
    const int n = SegmentCountFor(size);
    const int64_t segSize = SegmentSizeFor(size, n);
    out.keys.push_back({"Size", std::to_string(size)});
    if (n > 0) {
        out.keys.push_back({"Seg", "1"});
        out.keys.push_back({"SegDone", std::string(static_cast<size_t>(n), 'n')});
        out.keys.push_back({"SegSize", std::to_string(segSize)});
        std::vector<char> buf(1 << 20);
        for (int i = 0; i < n; ++i) {
            int64_t left = (i == n - 1) ? size - segSize * i : segSize;
            CSHA1 sha;
            while (left > 0) {
                ssize_t r = read(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(left, buf.size())));
                if (r <= 0) {
                    close(fd);
                    error = "read error in " + path;
                    return false;
                }
                sha.Add(buf.data(), static_cast<size_t>(r));
                left -= r;
            }
            out.keys.push_back({"CS" + std::to_string(i), Sha1Text(sha.Finish()).substr(0, 10)});
        }
    }
    close(fd);
    return true;
}

// Adds the keys to the named section (keys the block already has win) and writes that section's
// keys in ascending case-insensitive order, as the program expects of a builder.
std::string MergeSection(const std::string& text, const std::string& section, const PieceKeys& add) {
    std::vector<std::string> lines = SplitLines(text);
    const std::string header = "[" + section + "]";
    size_t start = lines.size(), end = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string t = Trim(lines[i]);
        if (start == lines.size()) {
            if (strcasecmp(t.c_str(), header.c_str()) == 0) start = i;
        } else if (!t.empty() && t[0] == '[') {
            end = i;
            break;
        }
    }
    if (start == lines.size()) {
        lines.push_back(header);
        start = lines.size() - 1;
        end = lines.size();
    }
    std::vector<std::string> keyLines, otherLines;
    for (size_t i = start + 1; i < end; ++i) {
        if (!KeyOf(lines[i]).empty())
            keyLines.push_back(Trim(lines[i]));
        else if (!Trim(lines[i]).empty())
            otherLines.push_back(lines[i]);
    }
    for (const auto& [key, value] : add.keys) {
        bool present = std::any_of(keyLines.begin(), keyLines.end(), [&](const std::string& l) {
            return strcasecmp(KeyOf(l).c_str(), key.c_str()) == 0;
        });
        if (!present) keyLines.push_back(key + "=" + value);
    }
    std::stable_sort(keyLines.begin(), keyLines.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(KeyOf(a).c_str(), KeyOf(b).c_str()) < 0;
    });
    std::vector<std::string> body = otherLines;
    body.insert(body.end(), keyLines.begin(), keyLines.end());
    body.push_back("");
    lines.erase(lines.begin() + static_cast<long>(start) + 1, lines.begin() + static_cast<long>(end));
    lines.insert(lines.begin() + static_cast<long>(start) + 1, body.begin(), body.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

// Slot of a file section header ("[0003]", "[#7]"); -1 for any other section.
int SlotOfHeader(const std::string& line) {
    std::string t = Trim(line);
    if (t.size() < 3 || t.front() != '[' || t.back() != ']') return -1;
    std::string name = t.substr(1, t.size() - 2);
    if (!name.empty() && name[0] == '#') name = name.substr(1);
    if (name.empty() || name.size() > 4 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(name);
}

// Writes the URLs of the file sections in the scrambled "CR:" form, keyed as the program reads them:
// URL and URLsav with the slot, alternate n with slot + 10 x n.
std::string HideUrls(const std::string& text) {
    std::string out;
    int slot = -1;
    for (const std::string& line : SplitLines(text)) {
        std::string t = Trim(line);
        if (!t.empty() && t[0] == '[') {
            slot = SlotOfHeader(t);
            out += line + "\r\n";
            continue;
        }
        std::string key = KeyOf(line);
        std::string value = key.empty() ? "" : t.substr(key.size() + 1);
        int scrambleKey = -1;
        if (slot >= 0 && (strcasecmp(key.c_str(), "URL") == 0 || strcasecmp(key.c_str(), "URLsav") == 0)) {
            scrambleKey = slot;
        } else if (slot >= 0 && key.size() > 3 && strncasecmp(key.c_str(), "Alt", 3) == 0 &&
                   key.find_first_not_of("0123456789", 3) == std::string::npos && key.size() <= 5) {
            int n = std::stoi(key.substr(3));
            if (n < 16) scrambleKey = slot + 10 * n;
        }
        // Values already in a stored form are left as they are.
        bool stored = value.size() >= 3 && value[2] == ':' &&
                      (value.compare(0, 3, "CR:") == 0 || value.compare(0, 3, "CB:") == 0 ||
                       value.compare(0, 3, "CX:") == 0 || value.compare(0, 3, "DR:") == 0 ||
                       value.compare(0, 3, "CM:") == 0);
        if (scrambleKey >= 0 && !value.empty() && !stored)
            out += key + "=CR:" + ScrambleText(value, scrambleKey) + "\r\n";
        else
            out += line + "\r\n";
    }
    return out;
}

// "Alt0" to "Alt15": an alternate URL of a file section.
bool IsAlternateKey(const std::string& key) {
    if (key.size() < 4 || key.size() > 5 || strncasecmp(key.c_str(), "Alt", 3) != 0 ||
        key.find_first_not_of("0123456789", 3) != std::string::npos)
        return false;
    return std::stoi(key.substr(3)) < 16;
}

// A file section that lists alternates but has no HasAlts key would never use them: the key is
// added (HasAlts=1), with one line on stderr per section so the publisher knows.
std::string AddMissingHasAlts(const std::string& text) {
    struct Section {
        std::string name;
        std::string firstAlt;
        bool hasAlts = false;
    };
    std::vector<Section> sections;
    bool inFile = false;
    for (const std::string& line : SplitLines(text)) {
        const std::string t = Trim(line);
        if (!t.empty() && t[0] == '[') {
            inFile = SlotOfHeader(t) >= 0;
            if (inFile) sections.push_back({t.substr(1, t.size() - 2), "", false});
            continue;
        }
        const std::string key = KeyOf(line);
        if (!inFile || key.empty()) continue;
        Section& s = sections.back();
        if (strcasecmp(key.c_str(), "HasAlts") == 0) s.hasAlts = true;
        const bool hasValue = !Trim(t.substr(key.size() + 1)).empty();
        if (s.firstAlt.empty() && hasValue && IsAlternateKey(key)) s.firstAlt = key;
    }
    std::string out = text;
    for (const Section& s : sections) {
        if (s.hasAlts || s.firstAlt.empty()) continue;
        out = MergeSection(out, s.name, PieceKeys{{{"HasAlts", "1"}}});
        std::fprintf(stderr, "wayfetch-build: [%s] lists alternate URLs (%s) but no HasAlts: HasAlts=1 added\n",
                     s.name.c_str(), s.firstAlt.c_str());
    }
    return out;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> pieces;
    bool hideUrls = false;
    std::string picturePath;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--pieces" && i + 1 < argc) {
            std::string piece = argv[++i];
            size_t eq = piece.find('=');
            if (eq == std::string::npos || eq == 0)
                return Fail("--pieces wants SECTION=LOCALFILE, got " + piece);
            std::string section = piece.substr(0, eq);
            if (section.size() >= 2 && section.front() == '[' && section.back() == ']')
                section = section.substr(1, section.size() - 2);
            pieces.push_back({section, piece.substr(eq + 1)});
        } else if (a == "--hide-urls") {
            hideUrls = true;
        } else if (a == "--picture" && i + 1 < argc) {
            picturePath = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            return Fail("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 3)
        return Fail(
            "usage: wayfetch-build PROGRAM BLOCK OUT [--pieces SECTION=LOCALFILE]... [--hide-urls] "
            "[--picture FILE.png]");
    const std::string& program = positional[0];
    const std::string& blockPath = positional[1];
    const std::string& outPath = positional[2];

    std::string image, block;
    if (!ReadWholeFile(program, image)) return Fail("cannot read " + program);
    if (!ReadWholeFile(blockPath, block)) return Fail("cannot read " + blockPath);
    if (SameFile(program, outPath)) return Fail("OUT must not be PROGRAM: the program is never changed");

    std::string text = ToCrLf(block);
    const bool xml = strncasecmp(text.c_str(), "<?", 2) == 0 && text.size() >= 5 &&
                     strncasecmp(text.c_str() + 2, "xml", 3) == 0;
    if (!pieces.empty() && xml)
        return Fail("--pieces needs an INI block: file sections are read from INI only");
    for (const auto& [section, file] : pieces) {
        PieceKeys keys;
        std::string error;
        if (!MakePieceKeys(file, keys, error)) return Fail(error);
        text = MergeSection(text, section, keys);
    }

    if (!xml) text = AddMissingHasAlts(text);
    if (hideUrls) text = HideUrls(text);
    if (!picturePath.empty()) {
        if (xml) return Fail("--picture needs an INI block");
        std::string png;
        if (!ReadWholeFile(picturePath, png)) return Fail("cannot read " + picturePath);
        int w = 0, h = 0;
        if (!PngHeaderSize(png, w, h)) return Fail(picturePath + " is not a PNG file of a usable size");
        if (png.size() > kMaxPictureBytes)
            return Fail(picturePath + " is larger than " + std::to_string(kMaxPictureBytes / 1024) + " KB");
        for (const std::string& line : SplitLines(text))
            if (strcasecmp(Trim(line).c_str(), (std::string("[") + kPictureSection + "]").c_str()) == 0)
                return Fail(std::string("BLOCK already holds a [") + kPictureSection + "] section");
        if (!text.empty() && text.back() != '\n') text += "\r\n";
        text += std::string("[") + kPictureSection + "]\r\n";
        for (const std::string& line : WizardPictureLines(png)) text += line + "\r\n";
    }

    // A block text holding a marker would cut itself short or confuse the search.
    for (BlockMarker m :
         {BlockMarker::IniStart, BlockMarker::IniEnd, BlockMarker::XmlStart, BlockMarker::XmlEnd})
        if (text.find(MarkerText(m)) != std::string::npos) return Fail("BLOCK holds a data-block marker");

    std::string out = image;
    // The program looks for its block only past its own image and the fixed lower bound.
    const uint64_t start = DataBlockSearchStart(image);
    if (out.size() < start) out.resize(static_cast<size_t>(start), '\0');
    out += "\r\n\r\n";
    out += MarkerText(xml ? BlockMarker::XmlStart : BlockMarker::IniStart);
    out += text;
    out += MarkerText(xml ? BlockMarker::XmlEnd : BlockMarker::IniEnd);
    if (!WriteFileAtomic(outPath, out, 0755))
        return Fail("cannot write " + outPath + ": " + std::strerror(errno));
    chmod(outPath.c_str(), 0755);
    return 0;
}
