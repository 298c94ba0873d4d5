// A password written into an item's URL logs the program in but is never printed: the built
// program is run against nginx (a file behind a Basic login, a missing file, "/REPORT") and all of
// its standard output and standard error are searched for the password.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/peers.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::WriteText;

constexpr const char* kUser = "user";
constexpr const char* kSecret = "s3cr3tPW";

struct SecretCase {
    const char* name;  // of the test
    const char* what;
    const char* path;  // on the server
    const char* arg;   // "" for a plain run
    bool fetched;      // the file is downloaded
};

class SecretsRun : public testing::TestWithParam<SecretCase> {};

TEST_P(SecretsRun, ThePasswordInTheUrlIsNeverPrinted) {
    const SecretCase& c = GetParam();
    test::TempHome home;
    home.ForTerminalRun();

    test::NginxOptions options;
    options.authUser = kUser;
    options.authPassword = kSecret;
    test::NginxServer web(options);
    if (!web.Start()) {
        if (web.Missing()) GTEST_SKIP() << web.Problem();
        FAIL() << web.Problem() << "\n" << web.Logs();
    }
    const std::string body(20'000, 'k');
    WriteText(web.Root() + "/file.bin", body);

    // http://user:s3cr3tPW@127.0.0.1:PORT/...
    std::string url = web.Url(c.path);
    url.insert(std::string("http://").size(), std::string(kUser) + ":" + kSecret + "@");
    const std::string saved = home.Root() + "/Saved";
    // No description: the top line and the report show the URL itself.
    const std::string block =
        "[Branded]\nAppName=Secret Tote\n[Tote]\nName=Secret\nTotalFiles=1\nDefPath=" + saved +
        "/\n[0000]\nURL=" + url + "\n";
    WriteText(home.Root() + "/block.ini", block);
    const std::string program = home.Root() + "/SecretTote";
    auto built = test::RunProcess({test::kBuilder, test::kProgram, home.Root() + "/block.ini", program});
    ASSERT_EQ(built.status, 0) << built.err;

    std::vector<std::string> argv = {program};
    if (*c.arg) argv.push_back(c.arg);
    auto r = test::RunProcess(argv, "", 60000);
    const std::string all = r.out + "\n" + r.err;
    SCOPED_TRACE(all);

    EXPECT_EQ(all.find(kSecret), std::string::npos) << c.what << ": the password was printed";
    // What is shown is the address with its password masked.
    EXPECT_NE(all.find("user:********@127.0.0.1"), std::string::npos) << c.what;
    if (c.fetched) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ReadText(saved + "/file.bin"), body) << "the URL's login was not used";
    } else {
        EXPECT_FALSE(fs::exists(saved + "/file.bin"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SecretsRun,
    testing::Values(SecretCase{"Fetched", "a file behind the login", "/auth/file.bin", "", true},
                    SecretCase{"NotFound", "a missing file (404)", "/auth/missing.bin", "", false},
                    SecretCase{"Report", "the report", "/auth/file.bin", "/REPORT", false}),
    [](const testing::TestParamInfo<SecretCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wf
