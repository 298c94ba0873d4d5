#include "ui/powered_by.h"

#include <gtest/gtest.h>

#include "app/ini_store.h"

namespace wf {
namespace {

TEST(PoweredBy, TheLineAndWhereItIsShown) {
    struct Case {
        int templateId;
        bool allowed;
        const char* show;  // ShowPoweredByWayfetch, nullptr: unset
        const char* text;  // ShowPoweredByText
        std::string want;
    } cases[] = {
        {129, true, nullptr, "", " <A>Powered by Wayfetch\u00AE</A> "},
        {161, true, "1", "abc", " <A>abc</A> "},
        {129, true, "0", "abc", ""},
        {157, true, nullptr, "", ""},  // the smallest templates have no room
        {158, true, nullptr, "", ""},
        {169, false, nullptr, "", ""},  // the face-only style
        {165, false, nullptr, "", ""},  // a run that refuses the line
    };
    for (const Case& c : cases) {
        IniStore settings;
        if (c.show) settings.SetString("Tote", "ShowPoweredByWayfetch", c.show);
        settings.SetString("Tote", "ShowPoweredByText", c.text);
        EXPECT_EQ(PoweredByMarkup(settings, c.templateId, c.allowed), c.want)
            << c.templateId << " " << c.text;
    }
}

TEST(PoweredBy, TheLinkOpensThePublishersPageElseTheDefault) {
    IniStore settings;
    EXPECT_EQ(PoweredByPage(settings), kPoweredByDefaultUrl);
    settings.SetString("Tote", "ShowPoweredByURL", "https://publisher.example/about");
    EXPECT_EQ(PoweredByPage(settings), "https://publisher.example/about");
}

}  // namespace
}  // namespace wf
