// A device destroyed when memory has run out: its destructor gives back
// what it holds and never throws. The first look at a list that was never
// used allocates its sentinel (foundation/list.h), so a device whose
// associations were never looked at meets an allocation in its destructor;
// a throw from there would end the process (std::terminate), as when a
// derived device's constructor found no memory and the exception unwinds
// through the bases.
#include "tests/core/test_devices.h"
#include "foundation/failing_allocator/failing_allocator.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace {

using CoreTest::Leaf;
using CoreTest::Widget;

void AddChildIfComposite(Widget& device) {
    device.AddChild(Leaf::Make("child"));
}

void AddChildIfComposite(Leaf&) {}

// A device of the class whose constructor finds no memory: its bases are
// destroyed while the std::bad_alloc unwinds, with no memory to be had.
template <class Device> class WithoutMemory : public Device {
public:
    WithoutMemory() : Device("no memory") {
        FailingAllocator::FailAll(true);
        throw std::bad_alloc();
    }
};

// True when the constructor's std::bad_alloc came out (allocations still
// fail on return).
template <class Device> bool ConstructedWithoutMemory() {
    try {
        WithoutMemory<Device> device;
    } catch (const std::bad_alloc&) {
        return true;
    }
    return false;
}

// A device, with a child when it is a composite, released with no memory to
// be had (allocations still fail on return).
template <class Device> bool ReleasedWithoutMemory() {
    {
        Common::shared_ptr<Device> device = Device::Make("released");
        AddChildIfComposite(*device);
        FailingAllocator::FailAll(true);
    } // released here, its child with it
    return true;
}

TEST(DeviceWithoutMemory, ItsDestructorNeverThrows) {
    const struct {
        const char* name;
        bool (*destroy)();
    } cases[] = {
        {"a composite's constructor unwinding", &ConstructedWithoutMemory<Widget>},
        {"a plain device's constructor unwinding", &ConstructedWithoutMemory<Leaf>},
        {"a composite with a child released", &ReleasedWithoutMemory<Widget>},
        {"a plain device released", &ReleasedWithoutMemory<Leaf>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool expected = c.destroy();
        FailingAllocator::FailAll(false);
        EXPECT_TRUE(expected);
    }
}

// The failing allocator itself: it fails on the thread that asked, and
// only while asked.
TEST(DeviceWithoutMemory, TheAllocatorFailsOnlyWhenAsked) {
    bool thrown = false;
    int* refused = nullptr;
    FailingAllocator::FailAll(true);
    try {
        refused = new int(1);
    } catch (const std::bad_alloc&) {
        thrown = true;
    }
    if (refused == nullptr) {
        refused = new (std::nothrow) int(1);
    }
    FailingAllocator::FailAll(false);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(refused, nullptr);
    int* taken = new int(2);
    EXPECT_EQ(*taken, 2);
    delete taken;
}

} // namespace
