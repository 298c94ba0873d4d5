#include "engine/name_lookup.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "engine/socket_errors.h"
#include "platform/socket.h"
#include "socket_test_support.h"

namespace wf {
namespace {

using test::CRecorder;
using test::Spin;

// Answers from a table; while closed, every lookup waits for Open.
class FakeResolver : public IResolver {
  public:
    ResolveResult Resolve(const std::string& host) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_started;
        m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_open; });
        ++m_finished;
        auto it = m_answers.find(host);
        if (it == m_answers.end()) return {kWsaHostNotFound, "", false};
        return it->second;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    int Finished() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finished;
    }
    std::map<std::string, ResolveResult> m_answers;
    bool m_open = true;

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_started = 0;
    int m_finished = 0;
};

class NameLookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_resolver = std::make_shared<FakeResolver>();
        m_resolver->m_answers["files.example"] = {0, "10.0.0.7", false};
        m_resolver->m_answers["six.example"] = {0, "2001:db8::5", true};
        SetResolver(m_resolver);
        ASSERT_TRUE(m_win.Create());
    }
    void TearDown() override { SetResolver(nullptr); }
    std::shared_ptr<FakeResolver> m_resolver;
    CRecorder m_win;
};

TEST(NameCache, SortedCaseInsensitiveFirstEntryWins) {
    CNameCache cache;
    cache.Add("Zeta.example", "10.0.0.3");
    cache.Add("alpha.example", "10.0.0.1");
    cache.Add("Mid.Example", "10.0.0.2");
    cache.Add("ALPHA.EXAMPLE", "10.9.9.9");
    EXPECT_EQ(cache.Size(), 3u);
    EXPECT_EQ(cache.Find("Alpha.Example").value_or(""), "10.0.0.1");
    EXPECT_EQ(cache.Find("mid.example").value_or(""), "10.0.0.2");
    EXPECT_EQ(cache.Find("zeta.EXAMPLE").value_or(""), "10.0.0.3");
    EXPECT_FALSE(cache.Find("beta.example"));
    cache.Remove("MID.example");
    EXPECT_FALSE(cache.Find("mid.example"));
    EXPECT_EQ(cache.Find("zeta.example").value_or(""), "10.0.0.3");
}

TEST_F(NameLookupTest, ResultIsPostedWithItsIdAndTakenOnce) {
    uint32_t id = CNameLookup::Start(m_win.GetSafeHwnd(), "files.example");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(Spin([&] { return m_win.Count(MSG_LOOKUP_DONE) == 1; }));
    const MSG* m = m_win.Last(MSG_LOOKUP_DONE);
    EXPECT_EQ(m->wParam, id);
    EXPECT_EQ(m->lParam >> 16, 0);
    auto result = CNameLookup::TakeResult(id);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->address, "10.0.0.7");
    EXPECT_FALSE(CNameLookup::TakeResult(id));
}

TEST_F(NameLookupTest, FailureCarriesTheErrorInTheHighWord) {
    uint32_t id = CNameLookup::Start(m_win.GetSafeHwnd(), "nowhere.example");
    ASSERT_TRUE(Spin([&] { return m_win.Count(MSG_LOOKUP_DONE) == 1; }));
    EXPECT_EQ(m_win.Last(MSG_LOOKUP_DONE)->lParam >> 16, kWsaHostNotFound);
    auto result = CNameLookup::TakeResult(id);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, kWsaHostNotFound);
}

TEST_F(NameLookupTest, CancelledLookupPostsNothing) {
    m_resolver->m_open = false;
    size_t before = CNameLookup::Outstanding();
    uint32_t id = CNameLookup::Start(m_win.GetSafeHwnd(), "files.example");
    ASSERT_NE(id, 0u);
    CNameLookup::Cancel(id);
    EXPECT_EQ(CNameLookup::Outstanding(), before);
    m_resolver->Open();
    ASSERT_TRUE(Spin([&] { return m_resolver->Finished() == 1; }));
    for (int i = 0; i < 5; ++i) EventLoop::Instance().RunOnce(20);
    EXPECT_EQ(m_win.Count(MSG_LOOKUP_DONE), 0);
    EXPECT_FALSE(CNameLookup::TakeResult(id));
}

TEST_F(NameLookupTest, ResultForAGoneWindowIsDropped) {
    size_t before = CNameLookup::Outstanding();
    {
        CRecorder gone;
        ASSERT_TRUE(gone.Create());
        m_resolver->m_open = false;
        CNameLookup::Start(gone.GetSafeHwnd(), "files.example");
    }
    m_resolver->Open();
    ASSERT_TRUE(Spin([&] { return m_resolver->Finished() == 1; }));
    EXPECT_TRUE(Spin([&] { return CNameLookup::Outstanding() == before; }));
}

TEST_F(NameLookupTest, SynchronousResolveTakesDottedAddressesAsTheyAre) {
    int err = 0;
    EXPECT_EQ(Ipv4FromNet(Resolve("192.168.1.20", &err)), "192.168.1.20");
    EXPECT_EQ(Ipv4FromNet(Resolve("files.example", &err)), "10.0.0.7");
    EXPECT_EQ(err, 0);
    // No IPv4 address, or none at all: 0 and WSAEINVAL.
    EXPECT_EQ(Resolve("six.example", &err), 0u);
    EXPECT_EQ(err, kWsaEinval);
    err = 0;
    EXPECT_EQ(Resolve("nowhere.example", &err), 0u);
    EXPECT_EQ(err, kWsaEinval);
}

TEST(SystemResolver, LocalhostGivesTheIpv4LoopbackFirst) {
    SystemResolver resolver;
    ResolveResult r = resolver.Resolve("localhost");
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.address, "127.0.0.1");
    EXPECT_FALSE(r.ipv6);
    EXPECT_TRUE(IsNumericAddress("::1"));
    EXPECT_TRUE(IsNumericAddress("10.1.2.3"));
    EXPECT_FALSE(IsNumericAddress("in.123"));
}

}  // namespace
}  // namespace wf
