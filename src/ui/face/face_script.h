// Calls into the face page. Every call is one fixed script with the function's name and its
// arguments written as JSON string literals, so nothing a server or the data block says can become
// script text. The script calls the page's function when it has one and, for calls with arguments,
// writes into the element named after the function when the function is missing, fails or returns
// nothing; it writes the element's text, never its HTML.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wf {

// s as a JSON string literal, quotes included. Besides what JSON requires, "<", ">", "&", U+2028
// and U+2029 are escaped too, and bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view s);

// The script text of a call of the page function `function` with the arguments as strings.
std::string FaceCallScript(std::string_view function, const std::vector<std::string>& args);

// What the call script evaluated to.
struct FaceCallResult {
    bool called = false;  // the function exists and returned without throwing
    bool truthy = false;  // its value counts as true
    std::string text;     // its value as a string ("" when absent)
};
FaceCallResult ParseFaceCallResult(std::string_view value);

}  // namespace wf
