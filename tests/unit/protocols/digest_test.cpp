#include <gtest/gtest.h>

#include <string>

#include "protocols/http/auth/digest.h"
#include "protocols/http/auth_challenge.h"

namespace wf {
namespace {

AuthChallenge First(const std::string& value) {
    AuthChallenges list = ParseAuthChallenges(value);
    EXPECT_TRUE(list.Ok()) << list.error;
    EXPECT_FALSE(list.challenges.empty());
    return list.challenges.empty() ? AuthChallenge{} : list.challenges[0];
}

std::string Param(const std::string& value, const std::string& name) {
    AuthChallenge c = First(value);
    const std::string* p = c.Param(name);
    return p ? *p : std::string("<none>");
}

// The worked examples of the Digest descriptions: user "Mufasa".
TEST(Digest, PublishedExamples) {
    struct Case {
        const char* name;
        std::string challenge;
        std::string password;
        std::string cnonce;
        const char* response;
    } cases[] = {
        {"RFC 7616 MD5",
         "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
         "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
         "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
         "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
         "8ca523f5e9506fed4657c9700eebdbec"},
        {"RFC 7616 SHA-256",
         "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
         "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
         "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
         "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
         "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
        {"RFC 2617",
         "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         "Circle Of Life", "0a4f113b", "6629fae49393a05397450978507c4ef1"},
    };
    for (const Case& c : cases) {
        DigestInputs in;
        in.user = "Mufasa";
        in.password = c.password;
        in.method = "GET";
        in.uri = "/dir/index.html";
        in.cnonce = c.cnonce;
        in.nc = 1;
        DigestAnswer a = DigestAuthorization(First(c.challenge), in);
        ASSERT_TRUE(a.ok) << c.name << ": " << a.error;
        EXPECT_EQ(Param(a.value, "response"), c.response) << c.name << "\n" << a.value;
        EXPECT_EQ(Param(a.value, "username"), "Mufasa") << c.name;
        EXPECT_EQ(Param(a.value, "uri"), "/dir/index.html") << c.name;
        EXPECT_EQ(Param(a.value, "qop"), "auth") << c.name;
        EXPECT_EQ(Param(a.value, "nc"), "00000001") << c.name;
        EXPECT_EQ(Param(a.value, "opaque"), Param(c.challenge, "opaque")) << c.name;
    }
}

// RFC 7616's example with SHA-512-256, a user name outside ASCII and userhash. Its printed username
// and response do not follow from its own inputs (its errata say so); the values here are those
// inputs computed by Python's hashlib, whose SHA-512/256 gives FIPS 180-4's value for "abc".
TEST(Digest, Sha512_256AndItsSessionForm) {
    const std::string challenge =
        "Digest realm=\"api@example.org\", qop=\"auth\", algorithm=ALGORITHM, "
        "nonce=\"5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK\", "
        "opaque=\"HRPCssKJSGjCrkzDg8OhwpzCiGPChXYjwrI2QmXDnsOS\", charset=UTF-8, userhash=true";
    struct Case {
        const char* algorithm;
        const char* response;
    } cases[] = {
        {"SHA-512-256", "3798d4131c277846293534c3edc11bd8a5e4cdcbff78b05db9d95eeb1cec68a5"},
        {"SHA-512-256-sess", "5df408eedb9260fa5576d1e23d63a441d1c1c3740df0bbfba5ded9233f6de306"},
    };
    for (const Case& c : cases) {
        std::string value = challenge;
        value.replace(value.find("ALGORITHM"), 9, c.algorithm);
        DigestInputs in;
        in.user = "J\xC3\xA4s\xC3\xB8n Doe";
        in.password = "Secret, or not?";
        in.method = "GET";
        in.uri = "/doe.json";
        in.cnonce = "NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v";
        in.nc = 1;
        DigestAnswer a = DigestAuthorization(First(value), in);
        ASSERT_TRUE(a.ok) << c.algorithm << ": " << a.error;
        EXPECT_EQ(Param(a.value, "response"), c.response) << c.algorithm << "\n" << a.value;
        EXPECT_EQ(Param(a.value, "username"), "793263caabb707a56211940d90411ea4a575adeccb7e360aeb624ed06ece9b0b");
        EXPECT_EQ(Param(a.value, "algorithm"), c.algorithm);
        EXPECT_EQ(Param(a.value, "userhash"), "true");
    }
    // The strongest of the three is chosen when a server offers several.
    EXPECT_GT(DigestStrength(First("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256")),
              DigestStrength(First("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256")));
}

TEST(Digest, OlderFormsAndRefusals) {
    DigestInputs in;
    in.user = "Mufasa";
    in.password = "Circle Of Life";
    in.method = "GET";
    in.uri = "/dir/index.html";
    in.cnonce = "0a4f113b";
    // No qop: the RFC 2069 answer, without nc and cnonce.
    DigestAnswer old = DigestAuthorization(First("Digest realm=\"r\", nonce=\"n\""), in);
    ASSERT_TRUE(old.ok);
    EXPECT_EQ(Param(old.value, "nc"), "<none>");
    EXPECT_EQ(Param(old.value, "response").size(), 32u);
    // -sess differs from the plain form; auth-int alone is answered too.
    DigestAnswer plain = DigestAuthorization(First("Digest realm=\"r\", nonce=\"n\", qop=auth"), in);
    DigestAnswer sess =
        DigestAuthorization(First("Digest realm=\"r\", nonce=\"n\", qop=auth, algorithm=MD5-sess"), in);
    DigestAnswer integrity = DigestAuthorization(First("Digest realm=\"r\", nonce=\"n\", qop=auth-int"), in);
    ASSERT_TRUE(plain.ok && sess.ok && integrity.ok);
    EXPECT_NE(Param(plain.value, "response"), Param(sess.value, "response"));
    EXPECT_EQ(Param(integrity.value, "qop"), "auth-int");
    // Quotes in the user name cannot break out of the value.
    in.user = "a\"b\\c";
    DigestAnswer quoted = DigestAuthorization(First("Digest realm=\"r\", nonce=\"n\", qop=auth"), in);
    ASSERT_TRUE(quoted.ok);
    EXPECT_EQ(Param(quoted.value, "username"), "a\"b\\c");
    // What cannot be answered says why, and is worth nothing when choosing.
    struct Refusal {
        const char* challenge;
        const char* why;
    } refusals[] = {
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512", "algorithm \"SHA-512\""},
        {"Digest realm=\"r\"", "no nonce"},
        {"Digest realm=\"r\", nonce=\"\"", "no nonce"},
        {"Digest realm=\"r\", nonce=\"n\", qop=auth-conf", "qop=auth-conf"},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-conf,foo\"", "qop=auth-conf,foo"},
        // Cut short after the nonce: what followed (a qop, an opaque) is lost.
        {"Digest realm=\"r\", nonce=\"n\", opaque=\"abc", "broken"},
    };
    for (const Refusal& r : refusals) {
        AuthChallenges list = ParseAuthChallenges(r.challenge);
        ASSERT_EQ(list.challenges.size(), 1u) << r.challenge;
        DigestAnswer a = DigestAuthorization(list.challenges[0], in);
        EXPECT_FALSE(a.ok) << r.challenge;
        EXPECT_NE(a.error.find(r.why), std::string::npos) << r.challenge << ": " << a.error;
        EXPECT_EQ(DigestProblem(list.challenges[0]), a.error);
        EXPECT_EQ(DigestStrength(list.challenges[0]), 0) << r.challenge;
    }
    EXPECT_TRUE(DigestStale(First("Digest realm=\"r\", nonce=\"n\", stale=TRUE")));
    EXPECT_FALSE(DigestStale(First("Digest realm=\"r\", nonce=\"n\"")));
}

}  // namespace
}  // namespace wf
