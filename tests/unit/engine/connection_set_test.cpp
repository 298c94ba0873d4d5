#include "engine/connection_set.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "platform/clock.h"
#include "socket_test_support.h"
#include "support/temp_home.h"

namespace wf {
namespace {

// Jobs that are made, prepared and told to go, but never run: the loop is not turned, so they only
// hold their slots. Nothing listens on the port they would fetch from.
class ConnectionSetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetClock(&m_clock);
        ASSERT_TRUE(m_parent.Create());
        m_item.SetURL("http://127.0.0.1:9/file.bin");
        m_item.SetFile(m_home.Root() + "/dl/file.bin");
        m_set.SetItem(m_item, 3);
    }
    void TearDown() override {
        m_set.DestroyAll();
        SetClock(nullptr);
    }
    CWFInternet* StartIn(int slot, int segment) {
        EXPECT_EQ(m_set.Start(slot, m_parent.GetSafeHwnd(), true, segment),
                  CConnectionSet::StartResult::Started);
        return m_set.Job(slot);
    }

    test::TempHome m_home;
    ManualClock m_clock;
    test::CRecorder m_parent;
    DownloadItem m_item;
    CConnectionSet m_set;
};

TEST_F(ConnectionSetTest, EveryConnectionKnowsTheOtherOccupiedSlotsInSlotOrder) {
    CWFInternet* a = StartIn(0, 0);
    CWFInternet* b = StartIn(2, 4);
    CWFInternet* c = StartIn(5, 7);
    EXPECT_EQ(m_set.GroupLockName(), "WF_OtherWFI3");
    EXPECT_EQ(a->Peers(), (std::vector<CWFInternet*>{b, c}));
    EXPECT_EQ(b->Peers(), (std::vector<CWFInternet*>{a, c}));
    EXPECT_EQ(c->Peers(), (std::vector<CWFInternet*>{a, b}));

    // A job that leaves its slot is left by its peers and forgets them: they may go before it.
    m_set.Retire(2);
    EXPECT_EQ(a->Peers(), (std::vector<CWFInternet*>{c}));
    EXPECT_EQ(c->Peers(), (std::vector<CWFInternet*>{a}));
    EXPECT_TRUE(b->Peers().empty());
    EXPECT_EQ(m_set.Connections(), (std::vector<CWFInternet*>{a, c}));
}

TEST_F(ConnectionSetTest, ARetiredJobStaysNinetySecondsThenTheTickDestroysIt) {
    CWFInternet* job = StartIn(0, 0);
    m_set.Retire(0);
    EXPECT_EQ(m_set.Job(0), nullptr);
    EXPECT_EQ(m_set.RetiredCount(), 1u);
    // Its late messages still find it: a pointer from before is still good.
    EXPECT_TRUE(m_set.Holds(job));
    EXPECT_FALSE(job->IsBusy());

    m_clock.Advance(CConnectionSet::kRetireMs - 1);
    m_set.ExpireRetired();
    EXPECT_TRUE(m_set.Holds(job));
    m_clock.Advance(1);
    m_set.ExpireRetired();
    EXPECT_EQ(m_set.RetiredCount(), 0u);
    EXPECT_FALSE(m_set.Holds(job));
}

TEST_F(ConnectionSetTest, AJobIsFoundByItsSegmentAndAMissingSegmentFindsNone) {
    StartIn(0, 0);
    CWFInternet* second = StartIn(3, 6);
    EXPECT_EQ(m_set.SlotOfSegment(6), 3);
    EXPECT_EQ(m_set.JobOfSegment(6), second);
    EXPECT_EQ(m_set.SlotOfSegment(2), -1);
    EXPECT_EQ(m_set.JobOfSegment(2), nullptr);
    EXPECT_EQ(m_set.ConnectionCount(), 2);
}

TEST_F(ConnectionSetTest, AJobWithNothingToFetchKeepsItsSlotAndAnOccupiedSlotTakesNoOther) {
    m_item.Reset();  // no URL: prepare finds nothing to fetch
    EXPECT_EQ(m_set.Start(0, m_parent.GetSafeHwnd(), true), CConnectionSet::StartResult::NotPrepared);
    CWFInternet* first = m_set.Job(0);
    ASSERT_NE(first, nullptr);
    // The holder decides what becomes of it; a second start does not replace it.
    EXPECT_EQ(m_set.Start(0, m_parent.GetSafeHwnd(), true), CConnectionSet::StartResult::NotCreated);
    EXPECT_EQ(m_set.Job(0), first);
    // The auxiliary slots are not connections.
    EXPECT_EQ(m_set.Start(CConnectionSet::kMirrorSearchSlot, m_parent.GetSafeHwnd(), true),
              CConnectionSet::StartResult::NotCreated);
}

}  // namespace
}  // namespace wf
