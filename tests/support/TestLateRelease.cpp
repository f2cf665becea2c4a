#include "support/LateRelease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace ikm::support {
namespace {

// What a release captures is let go on the helper thread, in the order
// handed over, and waitForLateReleases sees all of it done.
TEST(LateRelease, RunsEverythingInOrderOffTheCallersThread)
{
    struct Owned
    {
        explicit Owned(std::vector<std::thread::id>* list) : freedOn(list) {}
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;
        ~Owned() { freedOn->push_back(std::this_thread::get_id()); }
        std::vector<std::thread::id>* freedOn;
    };
    std::vector<int> order;
    std::vector<std::thread::id> freedOn;
    for (int i = 0; i < 5; ++i) {
        auto owned = std::make_shared<Owned>(&freedOn);
        releaseLater([i, &order, owned = std::move(owned)] { order.push_back(i); });
    }
    waitForLateReleases();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    ASSERT_EQ(freedOn.size(), 5u);
    for (std::thread::id id : freedOn) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

// A caller faster than the helper is held back: never more than a couple of
// releases wait, so the memory they hold cannot pile up over a long batch.
TEST(LateRelease, KeepsFewReleasesWaiting)
{
    std::atomic<int> handed{0};
    std::atomic<int> done{0};
    int mostPending = 0;
    for (int i = 0; i < 20; ++i) {
        ++handed;
        releaseLater([&done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++done;
        });
        mostPending = std::max(mostPending, handed.load() - done.load());
    }
    waitForLateReleases();
    EXPECT_EQ(done.load(), 20);
    // Two queued and one being run.
    EXPECT_LE(mostPending, 3);
}

} // namespace
} // namespace ikm::support
