#include "ui/markup.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TextRun Span(const std::string& text, const std::string& style = "", const std::string& link = "") {
    TextRun r;
    r.text = text;
    r.bold = style.find('b') != std::string::npos;
    r.italic = style.find('i') != std::string::npos;
    r.underline = style.find('u') != std::string::npos;
    if (style.find('r') != std::string::npos) r.colour = TextRun::Red;
    if (style.find('e') != std::string::npos) r.colour = TextRun::Grey;
    r.link = link;
    return r;
}

std::string Describe(const std::vector<TextRun>& runs) {
    std::string out;
    for (const TextRun& r : runs) {
        out += "[" + r.text + "|";
        if (r.bold) out += "b";
        if (r.italic) out += "i";
        if (r.underline) out += "u";
        if (r.colour == TextRun::Red) out += "r";
        if (r.colour == TextRun::Grey) out += "e";
        if (!r.link.empty()) out += "|" + r.link;
        out += "]";
    }
    return out;
}

TEST(Markup, RunsOfNestedAndBrokenTags) {
    struct Case {
        const char* text;
        std::vector<TextRun> runs;
    } cases[] = {
        {"plain", {Span("plain")}},
        {"", {}},
        {"<B>a</B>b", {Span("a", "b"), Span("b")}},
        {"<b>any</b> case", {Span("any", "b"), Span(" case")}},
        {"<B>a<I>b</I>c</B>", {Span("a", "b"), Span("b", "bi"), Span("c", "b")}},
        {"<B>a<I>b</B>c</I>", {Span("a", "b"), Span("b", "bi"), Span("c", "i")}},
        {"<B>a<B>b</B>c</B>", {Span("abc", "b")}},
        {"<U>u</U><R>r</R><E>e</E>", {Span("u", "u"), Span("r", "r"), Span("e", "e")}},
        {"<R>x<E>y</E></R>", {Span("x", "r"), Span("y", "e")}},
        {"<B></B>x", {Span("x")}},
        // A link carries the whole of its text, also across its styled parts.
        {" <A><B>Powered</B> by</A> ",
         {Span(" "), Span("Powered", "b", "Powered by"), Span(" by", "", "Powered by"), Span(" ")}},
        {"<A>x</A><A>x</A>", {Span("x", "", "x"), Span("x", "", "x")}},
        // Unknown tags, <K> and unpaired tags stay as they are.
        {"<B>a</B><Q>b</Q><K>c</K>", {Span("a", "b"), Span("<Q>b</Q><K>c</K>")}},
        {"<B>a</B><I>b", {Span("a", "b"), Span("<I>b")}},
        // The second search finds no opening tag: the rest is literal, closing tags included.
        {"click <B>Pause</B>, then the </B>Resume</B> button",
         {Span("click "), Span("Pause", "b"), Span(", then the </B>Resume</B> button")}},
        // A closing tag in front of the opening one never pairs up backwards.
        {"</B>a<B>b</B>", {Span("</B>a"), Span("b", "b")}},
        {"x</B>y<B>z", {Span("x</B>y<B>z")}},
        {"</I>x<I>y", {Span("</I>x<I>y")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Describe(ParseMarkup(c.text)), Describe(c.runs));
    }
}

TEST(Markup, OnlyABoldOpeningTagMakesMarkup) {
    EXPECT_TRUE(IsMarkup("a <B>b</B>"));
    EXPECT_TRUE(IsMarkup("<B> unclosed"));
    EXPECT_FALSE(IsMarkup("<I>italic</I> <U>u</U>"));
    EXPECT_FALSE(IsMarkup("<b>lower</b>"));
}

TEST(Markup, PlainAndMeasuringTexts) {
    struct Case {
        const char* text;
        const char* plain;
        const char* measuring;
    } cases[] = {
        {"<B>a</B><I>b</I><K>c</K><U>d</U>", "abcd", "-a--b-cd"},
        {"<r>r</R> <e>e</e> <A>l</a>", "r e l", "r -e l"},
        {"<Q>x</Q> 1 < 2 <B", "<Q>x</Q> 1 < 2 <B", "<Q>x</Q> 1 < 2 <B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MarkupPlainText(c.text), c.plain);
        EXPECT_EQ(MarkupMeasuringText(c.text), c.measuring);
    }
}

}  // namespace
}  // namespace wf
