#include "foundation/mutex.h"
#include "foundation/thread.h"
#include "foundation/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using Common::Synchronization::ProcessMutex;
using Common::Synchronization::RecursiveProcessMutex;
using Common::Synchronization::ScopedMutexLock;

// Lets the contender run until it waits for the lock. Both threads share the
// virtual schedule, so this short sleep ends only once the contender is
// blocked on the lock (or has it): no real time and no scheduler luck.
void GiveWay() {
    Common::SleepMilliseconds(1);
}

// A second thread that locks the mutex and records the owner's stage at the
// moment it got the lock. The owner bumps the stage just before each unlock,
// so the stage seen tells how many unlocks the owner had made.
template <class M> class Contender : public Common::Synchronization::Threadable {
public:
    explicit Contender(M& mutex) : mutex_(mutex) {
        Common::Synchronization::StartThread(thread_, *this);
        GiveWay();
    }
    ~Contender() override { thread_.Join(); }

    void operator()() override {
        mutex_.Lock();
        seenStage_ = stage_.load();
        mutex_.Unlock();
    }

    // Called by the owner just before an unlock.
    void Stage(int value) {
        GiveWay();
        stage_ = value;
    }

    int StageSeenAtLock() {
        thread_.Join();
        return seenStage_;
    }

private:
    M& mutex_;
    std::atomic<int> stage_{0};
    int seenStage_ = -1;
    Common::Synchronization::ThreadHandle thread_;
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
