// The segment ledger: a segment is held by one connection at most, whatever the order of asking.
#include "engine/segment_ledger.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(SegmentLedger, ASegmentHasOneHolderAtMost) {
    int a = 0, b = 0;
    CSegmentLedger ledger;
    EXPECT_TRUE(ledger.Checkout(3, &a));
    EXPECT_FALSE(ledger.Checkout(3, &b)) << "held by another";
    EXPECT_EQ(ledger.HolderOf(3), &a);
    EXPECT_EQ(ledger.SegmentOf(&b), -1);
    EXPECT_TRUE(ledger.Checkout(3, &a)) << "its own again";
    // Taking another gives back the first.
    EXPECT_TRUE(ledger.Checkout(4, &a));
    EXPECT_EQ(ledger.HolderOf(3), nullptr);
    EXPECT_TRUE(ledger.Checkout(3, &b));
    EXPECT_EQ(ledger.HeldCount(), 2);
    ledger.Return(&a);
    EXPECT_EQ(ledger.HolderOf(4), nullptr);
    ledger.Complete(3);
    EXPECT_EQ(ledger.SegmentOf(&b), -1);
    EXPECT_EQ(ledger.HeldCount(), 0);
    EXPECT_FALSE(ledger.Checkout(-1, &a));
    EXPECT_FALSE(ledger.Checkout(1, nullptr));
}

TEST(SegmentLedger, AHandoverNeedsTheHolder) {
    int slow = 0, idle = 0, other = 0;
    CSegmentLedger ledger;
    ASSERT_TRUE(ledger.Checkout(7, &slow));
    ASSERT_TRUE(ledger.Checkout(2, &idle));
    EXPECT_FALSE(ledger.Hand(7, &other, &idle)) << "only the holder hands a segment on";
    EXPECT_TRUE(ledger.Hand(7, &slow, &idle));
    EXPECT_EQ(ledger.HolderOf(7), &idle);
    EXPECT_EQ(ledger.HolderOf(2), nullptr) << "the helper gave back what it had";
    EXPECT_EQ(ledger.SegmentOf(&slow), -1);
}

}  // namespace
}  // namespace wf
