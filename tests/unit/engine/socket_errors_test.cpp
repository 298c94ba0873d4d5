#include "engine/socket_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/message_box.h"

namespace wf {
namespace {

// The code goes into the caller's text for its log; the box the user reads names the cause in
// words, never a number.
TEST(SocketErrors, TextAppendsTheCodeAndTheDescription) {
    MessageBoxRequest shown;
    int shownCount = 0;
    SetMessageBoxHandler([&](const MessageBoxRequest& r) {
        shown = r;
        ++shownCount;
        return IDOK;
    });
    std::string message = "Error connecting to:\n  host";
    EXPECT_EQ(SocketErrorText(10060, message, true, false), "Connection timed out");
    EXPECT_EQ(message, "Error connecting to:\n  host  (Error #10060)");
    EXPECT_EQ(shown.text, "Error connecting to:\n  host\n\nSocket Error:\n  Connection timed out");
    EXPECT_EQ(shown.flags & MB_TYPEMASK, static_cast<unsigned>(MB_OK));

    // 10022 and 0: the message alone.
    std::string m2 = "M";
    EXPECT_EQ(SocketErrorText(10022, m2, false, false), "");
    EXPECT_EQ(SocketErrorFullText(10022, m2), "M  (Error #10022)");
    EXPECT_EQ(SocketErrorFullText(0, "M"), "M");
    EXPECT_EQ(SocketErrorDescription(4242), "Unknown error");
    EXPECT_EQ(SocketErrorDescription(EHOSTUNREACH), std::string(strerrordesc_np(EHOSTUNREACH)));

    // 10047 asks a question.
    std::string m3 = "M";
    SocketErrorText(10047, m3, true, false);
    EXPECT_EQ(shown.flags & MB_TYPEMASK, static_cast<unsigned>(MB_YESNO));

    // Quiet: nothing changes, nothing is shown.
    int before = shownCount;
    std::string m4 = "M";
    EXPECT_EQ(SocketErrorText(10060, m4, true, true), "");
    EXPECT_EQ(m4, "M");
    EXPECT_EQ(shownCount, before);
    SetMessageBoxHandler(nullptr);
}

TEST(SocketErrors, OwnCodesHaveClearTexts) {
    EXPECT_NE(SocketErrorDescription(kErrTlsVerify).find("certificate"), std::string::npos);
    EXPECT_FALSE(SocketErrorDescription(kErrTlsHandshake).empty());
    EXPECT_NE(SocketErrorDescription(kErrSocksRefused).find("SOCKS"), std::string::npos);
}

}  // namespace
}  // namespace wf
