// The program's simple mark-up: <B>bold</B>, <I>italic</I>, <U>underline</U>, <R>red</R>,
// <E>grey (disabled-looking)</E> and <A>link</A>, tags in any case, nested or overlapping as the
// writer likes. Turned into runs any view can draw.
#pragma once

#include <string>
#include <vector>

#include "ui/view.h"

namespace wf {

// A text is shown as mark-up only when it holds "<B>" somewhere; anything else is plain text,
// whatever tags it holds.
bool IsMarkup(const std::string& text);

// The runs of a marked-up text. Tags are taken kind by kind (B, I, U, R, E, then A): the first
// opening tag with the first closing tag after it form a pair, again and again, until no pair is
// left. A tag without its partner, an unknown tag and <K> stay in the text as they are. A link
// run carries the whole text of its link. Red and grey together draw grey.
std::vector<TextRun> ParseMarkup(const std::string& text);

// The text with every known tag (B, I, U, R, E, K, A, opening and closing, any case) removed: what
// a control that cannot draw runs shows.
std::string MarkupPlainText(const std::string& text);

// The stand-in used to measure mark-up with a plain font: <B>, <E> and <K> become "-", <I> "--"
// (bold and italic take more room), every other tag is removed.
std::string MarkupMeasuringText(const std::string& text);

}  // namespace wf
