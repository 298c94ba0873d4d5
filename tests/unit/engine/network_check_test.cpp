// The route check in a network namespace of its own, which has no link but loopback (down at
// first): no address of the world is reachable, loopback always is, and once loopback's own
// network is the only one, only its addresses are. Skipped where no namespace can be made.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/network_check.h"

namespace wf {
namespace {

TEST(NetworkCheck, APrivateNamespaceWithoutLinksHasNoNetwork) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // root may make a network namespace at once; others through a user namespace of their own.
        if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
        int fails = 0;
        fails += NetworkLooksConnected() ? 1 : 0;
        fails += NetworkReachable("192.0.2.10") ? 2 : 0;
        fails += NetworkReachable("2001:db8::5") ? 4 : 0;
        fails += NetworkReachable("files.example.org") ? 8 : 0;
        fails += NetworkReachable("127.0.0.1") ? 0 : 16;
        fails += NetworkReachable("localhost") ? 0 : 32;
        _exit(fails);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 world, 2 v4, 4 v6, 8 name, 16 loopback, 32 localhost";
}

TEST(NetworkCheck, ThePeerOfNoSocketIsNothing) {
    EXPECT_EQ(PeerAddressOf(-1), "");
}

}  // namespace
}  // namespace wf
