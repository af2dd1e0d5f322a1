// Re-enumeration of device trees of 250, 500, 1,000 and 2,000 devices: a root,
// eight controllers and the drives below them, built the way the device
// classes are (a visitor interface, a class-wide operation list, an
// AcceptOperation that casts the visitor). The root's discover operation
// publishes the controllers, each controller's discover operation publishes
// its drives, a read operation runs on every device, and every drive has a
// write operation whose filter refuses every fourth drive.
//
//   Reenumerate/N        a full re-enumeration of the root of a built tree
//                        (every device is found again and merged)
//   MergeEqualTree/N     publishing an equal tree into a built one
//   BuildByPublishing/N  publishing every device into an empty root
//   HeapPerDevice/N      counters: bytes the tree keeps per device, and
//                        allocations per device of one re-enumeration and
//                        of one equal-tree merge
//
// scripts/bench.sh divides time(2N) by time(N) for each doubling. Allocations
// are counted by the replaced global operator new of this program.
#include "core/constants/names.h"
#include "core/devices/device.h"
#include "core/devices/device_composite.h"
#include "core/operations/device_operation.h"
#include "core/operations/device_operation_registry.h"
#include "core/devices/device_publisher.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "core/devices/mod_root.h"
#include "core/operations/operation_return.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "foundation/cloneable.h"
#include "foundation/pair.h"
#include "foundation/shared_ptr.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <vector>

// ------------------------------------------------------- allocation counting

namespace {
// Counted only while HeapPerDevice runs, so that the timed cases do not pay
// for the counting.
bool g_counting = false;
// Both totals only move while g_counting is set, so readers work with differences between two
// readings. The allocation count only rises.
std::uint64_t g_allocations = 0;
// Signed, because freeing a block from before the counting started subtracts bytes that were not
// added here and can take the total below zero.
std::int64_t g_liveBytes = 0;

// All four replaced forms of operator new end here, and the forms of delete in CountedFree, so
// malloc and free stay paired whether or not counting is on.
void* CountedAllocate(std::size_t size) {
    // operator new must return a non-null pointer even for size 0, while malloc(0) may return
    // null, which the next test would take for exhausted memory. Asking for one byte avoids that.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    if (g_counting) {
        ++g_allocations;
        // The usable size may exceed the size asked for: a request for 20 bytes can add 24.
        // CountedFree asks the same question about the same block, so an allocation and its
        // release cancel exactly, without a size header in front of each block.
        g_liveBytes += static_cast<std::int64_t>(malloc_usable_size(block));
    }
    return block;
}

// A block allocated before the counting started and freed during it makes the
// kept bytes read low, never high: the tree under count is made and kept
// within the counting.
void CountedFree(void* block) {
    // Deleting a null pointer is legal and has no block to measure, so it changes neither total.
    if (block != nullptr) {
        if (g_counting) {
            // The size has to be read before free, since the block may not be examined afterwards.
            g_liveBytes -= static_cast<std::int64_t>(malloc_usable_size(block));
        }
        std::free(block);
    }
}
} // namespace

void* operator new(std::size_t size) {
    return CountedAllocate(size);
}
void* operator new[](std::size_t size) {
    return CountedAllocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The nothrow form reports failure by its return value. Being noexcept, it would end the
    // program if the bad_alloc from CountedAllocate got out.
    try {
        return CountedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    CountedFree(block);
}
void operator delete[](void* block) noexcept {
    CountedFree(block);
}
// The size passed by the sized forms is ignored. CountedFree measures the block itself, so sized
// and unsized deletes subtract the same amount.
void operator delete(void* block, std::size_t) noexcept {
    CountedFree(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    CountedFree(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    CountedFree(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    CountedFree(block);
}

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;
typedef Common::shared_ptr<Core::Device> DevicePtr;

// Fixed for every tree size, so that doubling the device count lengthens the drive lists and
// leaves the number of controllers alone.
const int kControllers = 8;

// ------------------------------------------------------------- device classes

class BenchController;
class BenchDrive;

// An operation inherits this beside Core::DeviceOperation to be able to run on controllers.
// BenchController::AcceptOperation finds it with a dynamic_cast across the two bases, so an
// operation without it is turned away at run time and not at compile time.
class VisitorBenchController {
public:
    virtual ~VisitorBenchController() = default;
    virtual Core::OperationReturn visit(BenchController& device) = 0;
};

// The same arrangement for drives. ReadState implements both interfaces, DiscoverDrives only the
// controller's and WriteDrive only this one.
class VisitorBenchDrive {
public:
    virtual ~VisitorBenchDrive() = default;
    virtual Core::OperationReturn visit(BenchDrive& device) = 0;
};

// Each device class derives from its own DeviceOperationRegistry instantiation, which gives it an
// operation list apart from the other classes' lists. RegisterOperations fills these lists.
class BenchController
    : public Common::CloneableInherit<Core::DeviceComposite, DevicePtr, BenchController>,
      public DeviceOperationRegistry<BenchController> {
public:
    // Every attribute derives from the slot, so two controllers made for the same slot carry equal
    // values, which is what makes the equal tree equal. Slot 3 gets the serial number PBENCH1003
    // and the location "PCI slot 3".
    explicit BenchController(int controllerSlot) : slot(controllerSlot) {
        SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER));
        SetAttribute(Attribute(ATTR_NAME_SLOT, static_cast<unsigned int>(slot)));
        SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, "PBENCH" + std::to_string(1000 + slot)));
        SetAttribute(Attribute(ATTR_NAME_FIRMWARE_VERSION, "7.12"));
        SetAttribute(Attribute(ATTR_NAME_LOCATION, "PCI slot " + std::to_string(slot)));
    }

    // Identity is the slot alone. A device of another class, or an empty pointer, fails the cast
    // and counts as different.
    bool IsSameDevice(DevicePtr other) override {
        BenchController* controller = dynamic_cast<BenchController*>(other.get());
        return controller != nullptr && controller->slot == slot;
    }
    void UpdateFrom(DevicePtr device) override {
        if (BenchController* controller = dynamic_cast<BenchController*>(device.get())) {
            slot = controller->slot;
        }
    }
    // Built from the same field that IsSameDevice compares. The two have to agree, or a lookup by
    // key and a direct comparison would give different answers for one pair of devices.
    std::string GetKey() const override { return "BC:" + std::to_string(slot); }
    bool IsIdentifiedByKey() const override { return true; }
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override {
        // The refusal is set first and stays in place when the visitor does not implement
        // VisitorBenchController. Otherwise the result of visit replaces it.
        result = Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
        if (VisitorBenchController* own = dynamic_cast<VisitorBenchController*>(&visitor)) {
            result = own->visit(*this);
        }
    }

    // Also the index into g_shape by which DiscoverDrives learns how many drives this controller
    // has, so it must stay within 0 to kControllers - 1.
    int slot;
};

class BenchDrive : public Common::CloneableInherit<Core::DeviceComposite, DevicePtr, BenchDrive>,
                   public DeviceOperationRegistry<BenchDrive> {
public:
    // As with controllers, equal slot and bay give equal attributes. The serial number leaves five
    // digits for the bay: slot 2, bay 14 gives SBENCH200014. The largest tree here has at most 249
    // drives on a controller, so serial numbers of different controllers do not meet.
    BenchDrive(int controllerSlot, int driveBay) : slot(controllerSlot), bay(driveBay) {
        std::string serial = "SBENCH" + std::to_string(slot * 100000 + bay);
        SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE));
        SetAttribute(Attribute(ATTR_NAME_BAY, static_cast<unsigned int>(bay)));
        SetAttribute(Attribute(ATTR_NAME_PORT, "1I"));
        SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, serial));
        SetAttribute(Attribute(ATTR_NAME_FIRMWARE_VERSION, "HPD4"));
        SetAttribute(Attribute(ATTR_NAME_WWID, "5000C500" + std::to_string(10000000 + bay)));
        SetAttribute(Attribute(ATTR_NAME_LOCATION, "Port 1I Box 1 Bay " + std::to_string(bay)));
    }

    // Bays start again from 0 on each controller, so the slot has to match as well as the bay.
    bool IsSameDevice(DevicePtr other) override {
        BenchDrive* drive = dynamic_cast<BenchDrive*>(other.get());
        return drive != nullptr && drive->slot == slot && drive->bay == bay;
    }
    void UpdateFrom(DevicePtr device) override {
        if (BenchDrive* drive = dynamic_cast<BenchDrive*>(device.get())) {
            bay = drive->bay;
        }
    }
    // The separator keeps the two numbers apart: slot 1, bay 12 gives BD:1:12 and slot 11, bay 2
    // gives BD:11:2, which would otherwise both read 112.
    std::string GetKey() const override {
        return "BD:" + std::to_string(slot) + ":" + std::to_string(bay);
    }
    bool IsIdentifiedByKey() const override { return true; }
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
        if (VisitorBenchDrive* own = dynamic_cast<VisitorBenchDrive*>(&visitor)) {
            result = own->visit(*this);
        }
    }

    int slot;
    int bay;
};

// The drives of each controller for a tree of `devices` devices in all (the
// root counted): the controllers share the rest as evenly as they can.
std::vector<int> DrivesPerController(int devices) {
    // Takes off the root and the controllers. For 250 devices that leaves 241 drives, 30 for each
    // controller and one over, so the first controller gets 31. The count must be at least 9,
    // which gives controllers without drives; a smaller one would make this negative.
    int drives = devices - 1 - kControllers;
    std::vector<int> counts(kControllers, drives / kControllers);
    for (int i = 0; i < drives % kControllers; ++i) {
        ++counts[i];
    }
    return counts;
}

// The shape the discover operations find.
std::vector<int> g_shape;

// ----------------------------------------------------------------- operations

class DiscoverControllers : public Core::DeviceOperation, public Schema::VisitorModRoot {
public:
    // Top-down, because the controllers have to exist before anything can be discovered below
    // them.
    DiscoverControllers() : Core::DeviceOperation(Core::DeviceOperation::PASS_TOP_DOWN) {}
    using Core::DeviceOperation::visit;
    std::string GetName() const override { return "OPERATION_BENCH_DISCOVER_CONTROLLERS"; }
    int32_t GetKind() const override { return KIND_DISCOVER; }
    Core::OperationReturn visit(Schema::ModRoot& root) override {
        // New controller objects are made on every run, also when the tree already holds their
        // equals. A re-enumeration therefore pays for creating each device as well as for finding
        // and merging it.
        for (int slot = 0; slot < static_cast<int>(g_shape.size()); ++slot) {
            Core::DevicePublisher::Publish(root, DevicePtr(new BenchController(slot)));
        }
        return Core::OperationReturn();
    }
};

class DiscoverDrives : public Core::DeviceOperation, public VisitorBenchController {
public:
    // Runs on each controller, including those DiscoverControllers has just published, which is
    // how a single re-enumeration of an empty root reaches the drives.
    DiscoverDrives() : Core::DeviceOperation(Core::DeviceOperation::PASS_TOP_DOWN) {}
    using Core::DeviceOperation::visit;
    std::string GetName() const override { return "OPERATION_BENCH_DISCOVER_DRIVES"; }
    int32_t GetKind() const override { return KIND_DISCOVER; }
    Core::OperationReturn visit(BenchController& controller) override {
        // Reads the global shape at the time of the call. Whoever re-enumerates a tree must first
        // set g_shape to that tree's shape, or the wrong number of drives is published.
        int drives = g_shape[controller.slot];
        for (int bay = 0; bay < drives; ++bay) {
            Core::DevicePublisher::Publish(controller,
                                           DevicePtr(new BenchDrive(controller.slot, bay)));
        }
        return Core::OperationReturn();
    }
};

// Reads a device's state; a drive's read reaches its controller first, as
// reads that address the controller's node do.
class ReadState : public Core::DeviceOperation,
                  public VisitorBenchController,
                  public VisitorBenchDrive {
public:
    // The pass flags are combined as bits, so this operation belongs to both directions of the
    // walk, while the others ask for top-down alone. A repeated visit writes the same constant
    // values again.
    ReadState()
        : Core::DeviceOperation(Core::DeviceOperation::PASS_TOP_DOWN |
                                Core::DeviceOperation::PASS_BOTTOM_UP) {}
    using Core::DeviceOperation::visit;
    std::string GetName() const override { return "OPERATION_BENCH_READ_STATE"; }
    int32_t GetKind() const override { return KIND_READ; }
    Core::OperationReturn visit(BenchController& controller) override {
        controller.SetAttribute(Attribute(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK));
        return Core::OperationReturn();
    }
    Core::OperationReturn visit(BenchDrive& drive) override {
        DevicePtr controller = drive.GetParent();
        Core::OperationReturn result;
        // A drive without a parent has no controller to be read through, so it reports not
        // reachable and its attributes stay as they were.
        if (!controller) {
            result = Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
            return result;
        }
        drive.SetAttribute(Attribute(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK));
        drive.SetAttribute(Attribute(ATTR_NAME_TEMPERATURE_STATUS, ATTR_VALUE_STATUS_OK));
        return result;
    }
};

// Refuses every fourth drive.
class EveryFourthDriveFilter : public Core::Filter {
public:
    Core::FilterReturn apply(DevicePtr device) override {
        Core::FilterReturn verdict;
        BenchDrive* drive = dynamic_cast<BenchDrive*>(device.get());
        // Bays 3, 7, 11 and so on are refused. On a controller with 31 drives, bays 0 to 30, that
        // makes 7 refusals. A device that is not a drive leaves with the untouched default
        // verdict.
        if (drive != nullptr && drive->bay % 4 == 3) {
            SetUnavailableReason(verdict, "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
        }
        return verdict;
    }
};

class WriteDrive : public Core::DeviceOperation, public VisitorBenchDrive {
public:
    WriteDrive() : Core::DeviceOperation(Core::DeviceOperation::PASS_TOP_DOWN) {}
    using Core::DeviceOperation::visit;
    std::string GetName() const override { return "OPERATION_BENCH_WRITE_DRIVE"; }
    int32_t GetKind() const override { return KIND_WRITE; }
    Core::OperationReturn visit(BenchDrive&) override { return Core::OperationReturn(); }
    // Each call makes a new filter. The filter holds no state, so nothing is lost between calls.
    Common::shared_ptr<Core::Filter> pFilterImpl() override {
        return Common::shared_ptr<Core::Filter>(new EveryFourthDriveFilter());
    }
};

// The lists belong to the classes and outlive any tree, and every benchmark calls this directly or
// through BuildTree. Without the guard, each further call would append the operations again, and
// later cases would measure more work per device than earlier ones.
void RegisterOperations() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    Schema::ModRoot::GetOperationList()->PushBack(
        Common::shared_ptr<Core::DeviceOperation>(new DiscoverControllers()));
    BenchController::GetOperationList()->PushBack(
        Common::shared_ptr<Core::DeviceOperation>(new DiscoverDrives()));
    // One ReadState object is shared by both lists, which works because it keeps no data about the
    // device it visits.
    Common::shared_ptr<Core::DeviceOperation> read(new ReadState());
    BenchController::GetOperationList()->PushBack(read);
    BenchDrive::GetOperationList()->PushBack(read);
    BenchDrive::GetOperationList()->PushBack(
        Common::shared_ptr<Core::DeviceOperation>(new WriteDrive()));
}

// ---------------------------------------------------------------------- trees

DevicePtr NewRoot() {
    return (new Schema::ModRoot())->GetSharedThis();
}

// A root re-enumerated once: the whole tree of `devices` devices.
DevicePtr BuildTree(int devices) {
    // The operations must be registered and the shape set before Reenumerate, since the discover
    // operations build the tree from them. The shape stays in g_shape afterwards, and callers such
    // as MergeEqualTree read it from there.
    RegisterOperations();
    g_shape = DrivesPerController(devices);
    DevicePtr root = NewRoot();
    Core::Device::ReenumeratePredicate everything;
    root->Reenumerate(everything);
    return root;
}

// Fresh devices equal to those of the tree, controllers first, each followed
// by its drives.
struct EqualTree {
    std::vector<DevicePtr> controllers;
    std::vector<std::vector<DevicePtr>> drives;
};

EqualTree MakeEqualTree(const std::vector<int>& shape) {
    EqualTree tree;
    for (int slot = 0; slot < static_cast<int>(shape.size()); ++slot) {
        tree.controllers.push_back(DevicePtr(new BenchController(slot)));
        // Added even for a controller without drives, so that both vectors keep the same indexes.
        tree.drives.emplace_back();
        for (int bay = 0; bay < shape[slot]; ++bay) {
            tree.drives.back().push_back(DevicePtr(new BenchDrive(slot, bay)));
        }
    }
    return tree;
}

std::vector<DevicePtr> ChildrenOf(Core::Device& device) {
    std::vector<DevicePtr> children;
    for (Core::Device::ChildIterator it = device.ChildrenBegin(); it != device.ChildrenEnd();
         ++it) {
        children.push_back(*it);
    }
    return children;
}

// Publishes the equal tree into the built one: every device merges.
bool MergeInto(Core::Device& root, const std::vector<DevicePtr>& held, const EqualTree& tree) {
    bool added = false;
    for (std::size_t i = 0; i < tree.controllers.size(); ++i) {
        // The |= does not short-circuit, so every Publish runs even after one has returned true.
        added |= Core::DevicePublisher::Publish(root, tree.controllers[i]);
        for (const DevicePtr& drive : tree.drives[i]) {
            // Drives go to the controller already in the built tree. Publishing them to
            // tree.controllers[i] would fill the loose copy and leave the measured tree untouched.
            added |= Core::DevicePublisher::Publish(*held[i], drive);
        }
    }
    return added;
}

// Counts the device itself and everything below it, so a whole tree gives the number asked for: 1
// root + 8 controllers + 241 drives = 250.
std::size_t CountDevices(Core::Device& device) {
    std::size_t count = 1;
    for (Core::Device::ChildIterator it = device.ChildrenBegin(); it != device.ChildrenEnd();
         ++it) {
        count += CountDevices(**it);
    }
    return count;
}

// Reports a wrong size as a benchmark error. It does not leave the calling function, but when
// called before the timing loop it keeps that loop from running.
void CheckSize(benchmark::State& state, Core::Device& root, int devices) {
    if (CountDevices(root) != static_cast<std::size_t>(devices)) {
        state.SkipWithError("the tree does not have the devices asked for");
    }
}

// ----------------------------------------------------------------- benchmarks

void Reenumerate(benchmark::State& state) {
    int devices = static_cast<int>(state.range(0));
    DevicePtr root = BuildTree(devices);
    CheckSize(state, *root, devices);
    Core::Device::ReenumeratePredicate everything;
    for (auto _ : state) {
        benchmark::DoNotOptimize(root->Reenumerate(everything));
    }
    // Checked again after the loop: had re-enumeration added devices where it should find the old
    // ones, the tree would have grown and the timing would describe another size.
    CheckSize(state, *root, devices);
    state.counters["devices"] = devices;
}
BENCHMARK(Reenumerate)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

void MergeEqualTree(benchmark::State& state) {
    int devices = static_cast<int>(state.range(0));
    DevicePtr root = BuildTree(devices);
    std::vector<DevicePtr> held = ChildrenOf(*root);
    // Made before the loop, so that creating the equal devices is not timed. Relies on BuildTree
    // having just left this tree's shape in g_shape.
    EqualTree tree = MakeEqualTree(g_shape);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MergeInto(*root, held, tree));
    }
    CheckSize(state, *root, devices);
    state.counters["devices"] = devices;
}
BENCHMARK(MergeEqualTree)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BuildByPublishing(benchmark::State& state) {
    int devices = static_cast<int>(state.range(0));
    RegisterOperations();
    // A local shape is enough, because no discover operation runs here and the devices are
    // published directly.
    std::vector<int> shape = DrivesPerController(devices);
    for (auto _ : state) {
        DevicePtr root = NewRoot();
        for (int slot = 0; slot < kControllers; ++slot) {
            DevicePtr controller(new BenchController(slot));
            Core::DevicePublisher::Publish(*root, controller);
            for (int bay = 0; bay < shape[slot]; ++bay) {
                Core::DevicePublisher::Publish(*controller, DevicePtr(new BenchDrive(slot, bay)));
            }
        }
        // Counting and tearing down the tree are kept out of the measured time.
        state.PauseTiming();
        if (CountDevices(*root) != static_cast<std::size_t>(devices)) {
            state.SkipWithError("the tree does not have the devices asked for");
        }
        // Drops the tree while the clock is stopped. Left to the end of the loop body, its
        // destruction would fall after ResumeTiming and be timed.
        root = DevicePtr();
        state.ResumeTiming();
    }
    state.counters["devices"] = devices;
}
BENCHMARK(BuildByPublishing)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond);

// --- Doublings sampled in turn ----------------------------------------------
//
// On a shared machine two cases timed one after the other see different
// loads. These cases keep a tree of N and one of 2N devices, work on them in
// turn, sample after sample, keep each one's fastest sample (thread CPU time)
// and report time(2N) / time(N) as the counter "ratio".

double ThreadCpuNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

struct SizedTree {
    // The member order matters: members are initialized as declared, so root runs BuildTree, which
    // sets g_shape, before shape copies it. With shape declared first it would keep the previous
    // tree's shape.
    explicit SizedTree(int count) : devices(count), root(BuildTree(count)), shape(g_shape) {}
    int devices;
    DevicePtr root;
    std::vector<int> shape;
};

// Calls work with a tree's root, its own controllers and its equal devices, and each kind of work
// takes what it needs. Work that grows linearly gives a ratio near 2, quadratic work one near 4.
template <class Work> void SampleDoubling(benchmark::State& state, Work work) {
    int devices = static_cast<int>(state.range(0));
    SizedTree small(devices);
    SizedTree large(2 * devices);
    // Starts at infinity so that the first sample always replaces it.
    double best[2] = {std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::infinity()};
    SizedTree* trees[2] = {&small, &large};
    std::vector<DevicePtr> held[2] = {ChildrenOf(*small.root), ChildrenOf(*large.root)};
    EqualTree equal[2] = {MakeEqualTree(small.shape), MakeEqualTree(large.shape)};
    for (auto _ : state) {
        for (int which = 0; which < 2; ++which) {
            // Building the large tree last left its shape in the global, and the trees alternate,
            // so the shape is switched before each sample. Otherwise re-enumerating the small tree
            // would publish the large one's drives into it. This happens before the clock is read.
            g_shape = trees[which]->shape;
            double start = ThreadCpuNanoseconds();
            work(*trees[which]->root, held[which], equal[which]);
            // The minimum is kept because disturbances mostly add time, so the fastest sample is
            // the closest to the undisturbed cost.
            best[which] = std::min(best[which], ThreadCpuNanoseconds() - start);
        }
    }
    CheckSize(state, *small.root, devices);
    CheckSize(state, *large.root, 2 * devices);
    // Fastest samples of 400,000 ns and 820,000 ns give a ratio of 2.05, with 400 and 820 as the
    // microsecond counters. The time the benchmark library reports itself covers both trees
    // together.
    state.counters["ratio"] = best[1] / best[0];
    state.counters["n_us"] = best[0] / 1e3;
    state.counters["2n_us"] = best[1] / 1e3;
}

void ReenumerateDoubling(benchmark::State& state) {
    Core::Device::ReenumeratePredicate everything;
    SampleDoubling(state, [&](Core::Device& root, const std::vector<DevicePtr>&, const EqualTree&) {
        benchmark::DoNotOptimize(root.Reenumerate(everything));
    });
}
// Stops at 1000 because each case also builds a tree of twice the size, which reaches the 2000
// devices of the plain cases. The minimum time gathers more samples to take the fastest from.
BENCHMARK(ReenumerateDoubling)->Arg(250)->Arg(500)->Arg(1000)->MinTime(2.0)->Unit(benchmark::kMillisecond);

void MergeDoubling(benchmark::State& state) {
    SampleDoubling(state, [](Core::Device& root, const std::vector<DevicePtr>& held,
                             const EqualTree& tree) {
        benchmark::DoNotOptimize(MergeInto(root, held, tree));
    });
}
BENCHMARK(MergeDoubling)->Arg(250)->Arg(500)->Arg(1000)->MinTime(1.0)->Unit(benchmark::kMillisecond);

// Not a timing: the counters are what it reports.
void HeapPerDevice(benchmark::State& state) {
    int devices = static_cast<int>(state.range(0));
    // Done before counting starts, so that the operation objects, which stay for the whole
    // program, are not charged to the tree.
    RegisterOperations();
    double keptBytes = 0;
    double reenumerateAllocations = 0;
    double mergeAllocations = 0;
    g_counting = true;
    for (auto _ : state) {
        std::int64_t before = g_liveBytes;
        DevicePtr root = BuildTree(devices);
        // The temporaries of BuildTree are already freed here and cancel out, leaving what the
        // tree holds on to.
        keptBytes = static_cast<double>(g_liveBytes - before);

        Core::Device::ReenumeratePredicate everything;
        std::uint64_t start = g_allocations;
        root->Reenumerate(everything);
        // Includes the new devices the discover operations create, since they are made within the
        // re-enumeration.
        reenumerateAllocations = static_cast<double>(g_allocations - start);

        std::vector<DevicePtr> held = ChildrenOf(*root);
        EqualTree tree = MakeEqualTree(g_shape);
        // Read again after the equal tree is made, so that the merge count, unlike the
        // re-enumeration count, leaves out the creation of the devices being merged.
        start = g_allocations;
        MergeInto(*root, held, tree);
        mergeAllocations = static_cast<double>(g_allocations - start);
    }
    // Switched off again so that cases run afterwards do not pay for the counting.
    g_counting = false;
    state.counters["kept_bytes_per_device"] = keptBytes / devices;
    state.counters["allocs_per_device_reenumerate"] = reenumerateAllocations / devices;
    state.counters["allocs_per_device_merge"] = mergeAllocations / devices;
}
// One iteration is enough, as the counters come from a single pass and not from averaged time.
BENCHMARK(HeapPerDevice)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Iterations(1);

} // namespace
