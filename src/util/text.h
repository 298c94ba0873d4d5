// Text helpers shared by every layer: ASCII case handling, trimming, local path pieces, counts read
// from servers and settings, attribute values, fields and words, and number texts.
// All work on byte strings; only ASCII letters change case.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace wf {

// ---- Case and blanks ----

std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// <0, 0 or >0 like strcmp, ignoring ASCII case.
int CompareNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
// Position of the first occurrence of what at or after from, ignoring ASCII case; npos when none.
// An empty what is found at from (when from is inside the text).
size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0);
// True for space, tab, CR and LF.
bool IsBlank(char c);
// Removes blanks (space, tab, CR, LF) from both ends.
std::string Trim(std::string_view text);

// ---- Local paths ----
// Local paths use "/"; a "\" that came from a data block or a setting is read as a separator too.

bool IsPathSeparator(char c);
// Text after the last separator (the whole text when there is none).
std::string FileNameOf(std::string_view path);
// Text before the last separator (empty when there is none).
std::string FolderOf(std::string_view path);
// The parent folder with its trailing separator; a trailing separator of the input is ignored, so
// "/a/b/" and "/a/b" both give "/a/". Empty when there is no parent.
std::string ParentFolderOf(std::string_view path);
// Extension of the file name part without its dot ("zip"); empty when the name has no dot.
std::string ExtensionOf(std::string_view path);
// Extension with its dot (".zip"); empty when the name has no dot.
std::string ExtensionWithDot(std::string_view path);
// The path without the extension of its file name part ("/a/b.tar.gz" gives "/a/b.tar").
std::string WithoutExtension(std::string_view path);
// First label of a host name ("www" for "www.example.com"; the whole host when it has no dot).
std::string HostFirstLabel(std::string_view host);

// Turns any text into one safe path component: "/", "\", NUL and other control bytes become "_",
// every other byte the system forbids in a name (on Windows "<>:"|?*") becomes "-", blanks and
// dots are trimmed from both ends (so "." and ".." vanish and no hidden file is made), a name the
// system keeps for a device ("CON", "nul.txt" on Windows) gets a "_" in front, and the result is
// capped at 255 bytes, keeping a short extension and whole UTF-8 characters. A name that ends up
// empty becomes fallback (which may itself be empty when the caller wants to know that there was
// no usable name).
std::string SafeFileComponent(std::string_view name, std::string_view fallback = "_",
                              PathStyle style = kLocalPaths);

// ---- Numbers ----

// Reads a decimal count, ignoring every "," (thousands separators): leading blanks and one sign
// allowed, reading stops at the first non-digit, empty or digit-less text gives 0. Values beyond
// the type's range are clamped.
int32_t ParseCount(std::string_view text);
int64_t ParseCount64(std::string_view text);
// Decimal text of a signed 64-bit value ("0", "-12").
std::string Int64Text(int64_t value);
// A duration in seconds: "m:ss" from 60 seconds up (minutes are not folded into hours), a plain
// number below.
std::string DurationText(int64_t seconds);

// ---- Replacing and picking ----

// Replaces every occurrence of find. When replacement itself contains find, only the first
// occurrence is replaced, so the result never grows without end. An empty find changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement);
// U+00A0 in UTF-8: joins a figure's number and unit ("200.1 KB/s") so that a wrapped line never
// parts them; the terminal prints it as a blank.
inline constexpr const char* kNoBreakSpace = "\xC2\xA0";
// format with its "%s" markers replaced by args in order, each marker searched after the text put in
// before it, so an argument holding "%s" is never filled itself. Nothing else in format is read as
// a directive; markers without an argument stay, arguments without a marker are dropped.
std::string FillArgs(std::string_view format, std::initializer_list<std::string_view> args);
// Replaces every from by to; removes every from when from equals to.
std::string ReplaceChar(std::string_view text, char from, char to);
// Value of name="value", name='value' or name=value inside a tag or header text. The name is
// matched ignoring case and only as a whole word (so "name" is not found inside "filename"); blanks
// may surround the "=". An unquoted value ends at ";", ">" or a blank. Missing name or "=" gives
// empty text.
std::string AttributeValue(std::string_view tagText, std::string_view name);
// Removes one pair of surrounding double quotes, or of single quotes.
std::string StripQuotes(std::string_view text);
// The n-th (from 0) field between separator characters; empty when there are fewer fields.
std::string NthField(std::string_view text, int n, char separator);
// The n-th (from 0) word of the trimmed text, words being separated by runs of spaces; empty when
// there are fewer words.
std::string NthWord(std::string_view text, int n);

}  // namespace wf
