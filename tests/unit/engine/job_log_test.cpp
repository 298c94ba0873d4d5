#include "engine/job_log.h"

#include <gtest/gtest.h>

#include <string>

namespace wf {
namespace {

TEST(JobLogTest, SecretsAreMaskedWhateverFollows) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"PASS hunter2\r\n", "PASS ********\r\n"},
        {"PASS", "PASS ********\r\n"},
        {"ACCT secret account", "ACCT ********\r\n"},
        {"Authorization: Basic YWxpY2U6cGFzcw==\r\n", "Authorization: Basic ********\r\n"},
        {"authorization: NTLM TlRMTVNTUAAB\r\n", "authorization: NTLM ********\r\n"},
        {"Proxy-Authorization: Basic Ym9iOnB3\r\n", "Proxy-Authorization: Basic ********\r\n"},
        {"Cookie: session=abc; id=7\r\n", "Cookie: ********\r\n"},
        {"Set-Cookie: session=abc; Path=/\r\n", "Set-Cookie: ********\r\n"},
        {"GET ftp://bob:pw@host/x HTTP/1.1\r\n", "GET ftp://bob:********@host/x HTTP/1.1\r\n"},
        {"Redirected to: https://u:p%40ss@h.example:8443/a?b=c",
         "Redirected to: https://u:********@h.example:8443/a?b=c"},
        {"see http://user@host/ and http://a:b@c/", "see http://user@host/ and http://a:********@c/"},
        {"Host: example.com\r\n", "Host: example.com\r\n"},
        {"Passive mode entered", "Passive mode entered"},
    };
    for (const Case& c : cases) EXPECT_EQ(MaskLine(c.in), c.out) << c.in;
}

TEST(JobLogTest, EveryLineOfARequestIsMasked) {
    CJobLog log;
    log.Add(
        "GET http://a:pw@h/ HTTP/1.1\r\nHost: h\r\nAuthorization: Basic Zm9vOmJhcg==\r\nCookie: k=v\r\n\r\n",
        true);
    const std::string& text = log.Text();
    EXPECT_EQ(text.rfind(">>>> GET http://a:********@h/ HTTP/1.1\r\n", 0), 0u) << text;
    EXPECT_EQ(text.find("pw"), std::string::npos);
    EXPECT_EQ(text.find("Zm9vOmJhcg=="), std::string::npos);
    EXPECT_EQ(text.find("k=v"), std::string::npos);
    EXPECT_NE(text.find("Host: h\r\n"), std::string::npos);
}

TEST(JobLogTest, MarksLineEndsAndTheSinkSeesTheMaskedEntry) {
    CJobLog log;
    std::string seen;
    log.SetSink([&](const std::string& entry, bool sent, bool error, int) {
        seen = entry;
        EXPECT_TRUE(sent);
        EXPECT_TRUE(error);
    });
    log.Add("PASS x", true, true);
    EXPECT_EQ(log.Text(), ">>>> !!!! PASS ********\r\n");
    EXPECT_EQ(seen, log.Text());
}

TEST(JobLogTest, KeepsItsLastPartWhenItGrowsTooLong) {
    CJobLog log;
    for (int i = 0; i < 1000; ++i) log.Add("line " + std::to_string(i));
    EXPECT_LE(log.Text().size(), CJobLog::kMaxChars);
    EXPECT_NE(log.Text().find("line 999\r\n"), std::string::npos);
    EXPECT_EQ(log.Text().find("line 1\r\n"), std::string::npos);
    log.Add(std::string(20000, 'z'));  // one entry longer than the whole log
    EXPECT_LE(log.Text().size(), CJobLog::kMaxChars);
}

}  // namespace
}  // namespace wf
