#include "foundation/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using Common::Synchronization::ProcessMutex;
using Common::Synchronization::RecursiveProcessMutex;
using Common::Synchronization::ScopedMutexLock;

// Lets a waiting thread run; no timing is asserted on it.
void GiveWay() {
    for (int i = 0; i < 200; ++i) {
        std::this_thread::yield();
    }
}

// A second thread that locks the mutex and records the owner's stage at the
// moment it got the lock. The owner bumps the stage just before each unlock,
// so the stage seen tells how many unlocks the owner had made.
template <class M> class Contender {
public:
    explicit Contender(M& mutex)
        : thread([this, &mutex] {
              trying = true;
              mutex.Lock();
              seenStage = stage.load();
              mutex.Unlock();
          }) {
        while (!trying) {
            std::this_thread::yield();
        }
        GiveWay();
    }

    // Called by the owner just before an unlock.
    void Stage(int value) {
        GiveWay();
        stage = value;
    }

    int StageSeenAtLock() {
        thread.join();
        return seenStage;
    }

private:
    std::atomic<bool> trying{false};
    std::atomic<int> stage{0};
    int seenStage = -1;
    std::thread thread;
};

template <class M> class MutexTest : public ::testing::Test {};
using MutexTypes = ::testing::Types<ProcessMutex, RecursiveProcessMutex>;
TYPED_TEST_SUITE(MutexTest, MutexTypes);

TYPED_TEST(MutexTest, OtherThreadGetsTheLockOnlyAfterTheLastUnlock) {
    TypeParam mutex;
    mutex.Lock();
    mutex.Lock();
    mutex.Lock();
    Contender<TypeParam> other(mutex);
    for (int unlock = 1; unlock <= 3; ++unlock) {
        other.Stage(unlock);
        mutex.Unlock();
    }
    EXPECT_EQ(other.StageSeenAtLock(), 3);

    // Free again for this thread afterwards.
    ScopedMutexLock<TypeParam> again(mutex);
}

TEST(RecursiveProcessMutex, NestedScopesHoldTheLockUntilTheOutermostEnds) {
    RecursiveProcessMutex mutex;
    std::unique_ptr<Contender<RecursiveProcessMutex>> other;
    {
        ScopedMutexLock<RecursiveProcessMutex> outer(mutex);
        {
            ScopedMutexLock<RecursiveProcessMutex> middle(mutex);
            {
                ScopedMutexLock<RecursiveProcessMutex> inner(mutex);
                other.reset(new Contender<RecursiveProcessMutex>(mutex));
                other->Stage(1);
            }
            other->Stage(2); // two of three released: still held
        }
        other->Stage(3);
    }
    EXPECT_EQ(other->StageSeenAtLock(), 3);
}

TEST(RecursiveProcessMutex, UnmatchedUnlockIsIgnored) {
    RecursiveProcessMutex mutex;
    mutex.Unlock(); // nothing held: must not disturb the depth
    mutex.Lock();
    mutex.Lock();
    Contender<RecursiveProcessMutex> other(mutex);
    other.Stage(1);
    mutex.Unlock();
    other.Stage(2);
    mutex.Unlock();
    EXPECT_EQ(other.StageSeenAtLock(), 2);
}

} // namespace
