// Re-enumeration: brings a device and its sub-tree up to date, in a fixed
// order of logged passes under the process-wide re-enumeration mutex and
// then the tree's mutex:
//
//   (pre-pass)              every visited device drops its associations
//   Top-Down Reenumerate    each device's read and discover operations are
//                           filtered and performed, parents before children;
//                           children no longer found are removed
//   CreateAssociations      association operations
//   Bottom-Up Reenumerate   read operations with the bottom-up pass bit,
//                           children before parents (context phase 2)
//   RegisterWriteOperations write operations are filtered and listed as
//                           available or unavailable (or left pending)
//
// followed by the optional debug XML of the whole tree and a summary result.
// A predicate decides per device and operation what each pass does.
#include "core/attributes/capability.h"
#include "core/constants/names.h"
#include "core/devices/device.h"
#include "core/devices/device_event_publisher.h"
#include "core/devices/device_factory.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "core/attributes/format_float.h"
#include "core/library_version.h"
#include "core/operations/operation_registry.h"
#include "core/enumeration/reenumerate_context.h"
#include "core/enumeration/reenumeration_lock.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "core/enumeration/startup_flags.h"
#include "core/devices/visitor_debug_xml.h"
#include "foundation/conversions.h"
#include "foundation/log.h"
#include "foundation/mutex.h"
#include "foundation/output_stream.h"
#include "foundation/pair.h"
#include "foundation/time.h"
#include "platform/thread_local.h"

#include <cstdint>
#include <vector>

namespace Core {

namespace {

typedef Common::pair<std::string, AttributeValue> Attribute;
typedef Common::Synchronization::ScopedMutexLock<Device::Mutex> TreeLock;
typedef Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex>
    ReenumerationLock;

const int kProgressMask = 4;
const int kWriteFilterMask = 0x1004;

// One re-enumeration at a time in the process, whatever the tree. Its owner
// may enter it again (a write operation re-enumerating from inside a
// perform).
Common::Synchronization::ProcessMutex& ReenumerationMutex() {
    static Common::Synchronization::ProcessMutex mutex;
    return mutex;
}

const bool reenumerationMutexMade = (ReenumerationMutex(), true);

OperationRegistry* RegistryOf(Device& device) {
    return dynamic_cast<OperationRegistry*>(&device);
}

// The children of a device, copied under its lock: a pass then holds its own
// shares while it works on each. A pass works depth first, so the snapshots
// of one thread nest; they share one stack, made by the outermost snapshot
// and freed when it ends. A snapshot is a range at the top of the stack, read
// by index (a nested snapshot may move the stack), and is cut off when it
// ends. The thread's pointer to the stack is plain thread-local data: nothing
// to destroy at the thread's end, so no thread registers a destructor for it.
class ChildSnapshot {
public:
    explicit ChildSnapshot(Device& device) : stack_(Stack()), base_(stack_.size()) {
        ++threadDepth;
        try {
            TreeLock guard(device.GetLock());
            for (Device::ChildIterator it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) {
                stack_.push_back(*it);
            }
        } catch (...) {
            CutOff();
            throw;
        }
        size_ = stack_.size() - base_;
    }
    ~ChildSnapshot() { CutOff(); }
    ChildSnapshot(const ChildSnapshot&) = delete;
    ChildSnapshot& operator=(const ChildSnapshot&) = delete;

    std::size_t Size() const { return size_; }
    const Common::shared_ptr<Device>& operator[](std::size_t index) const {
        return stack_[base_ + index];
    }

private:
    typedef std::vector<Common::shared_ptr<Device>> SnapshotStack;
    static VASK_THREAD_LOCAL SnapshotStack* threadStack;
    static VASK_THREAD_LOCAL unsigned threadDepth; // the thread's live snapshots

    static SnapshotStack& Stack() {
        if (threadStack == nullptr) {
            threadStack = new SnapshotStack;
        }
        return *threadStack;
    }

    // Takes this snapshot off the stack; the last one of the thread frees it.
    void CutOff() {
        while (stack_.size() > base_) {
            // Taken off the stack before the share is released, so that a
            // device destroyed by the release finds the stack in order.
            Common::shared_ptr<Device> last = stack_.back();
            stack_.pop_back();
        }
        if (--threadDepth == 0) {
            threadStack = nullptr;
            delete &stack_;
        }
    }

    std::vector<Common::shared_ptr<Device>>& stack_;
    std::size_t base_;
    std::size_t size_ = 0;
};

VASK_THREAD_LOCAL ChildSnapshot::SnapshotStack* ChildSnapshot::threadStack = nullptr;
VASK_THREAD_LOCAL unsigned ChildSnapshot::threadDepth = 0;

// The operation's verdict on the device; an operation without a filter is
// available.
FilterReturn ApplyFilter(DeviceOperation& operation, Common::shared_ptr<Device> device) {
    Common::shared_ptr<Filter> filter = operation.GetFilter();
    if (!filter) {
        return FilterReturn();
    }
    return Filter::Apply(*filter, device);
}

// The record of a refused operation: the verdict's attributes plus its name.
Common::shared_ptr<AttributeSource> MakeUnavailableRecord(FilterReturn& verdict,
                                                          const std::string& name) {
    verdict.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_OPERATION_NAME, name), false);
    return Common::shared_ptr<AttributeSource>(
        new AttributeSource(static_cast<const AttributeSource&>(verdict)));
}

bool InPasses(const DeviceOperation& operation, int32_t bits) {
    return (operation.GetPasses() & bits) != 0;
}

// Re-reads one device: its reads, associations and write registration; no
// discovery, no descent, no rediscovery.
class RefreshPredicate : public Device::ReenumeratePredicate {
public:
    bool AllowDiscover(Common::shared_ptr<Device>, const std::string&) override { return false; }
    bool AllowDescend(Common::shared_ptr<Device>, bool) override { return false; }
    bool AllowRediscovery(Common::shared_ptr<Device>) override { return false; }
};

// Empties one device: its children are marked and, with no discovery,
// removed; nothing is performed and no write operation is registered.
class ResetPredicate : public Device::ReenumeratePredicate {
public:
    bool AllowAssociation(Common::shared_ptr<Device>, const std::string&) override { return false; }
    bool AllowDiscover(Common::shared_ptr<Device>, const std::string&) override { return false; }
    bool AllowRead(Common::shared_ptr<Device>, const std::string&) override { return false; }
    bool AllowWrite(Common::shared_ptr<Device>, const std::string&) override { return false; }
};

// Writes the whole tree, from the process's root, next to the host program.
void DumpTreeXml() {
    std::string path = Common::GetProcessImagePath() + ".xml";
    const bool append = false;
    Common::shared_ptr<Common::OutputStreamToFile> stream(
        new Common::OutputStreamToFile(path.c_str(), append));
    VisitorDebugXML visitor(stream);
    DeviceFactory factory;
    Common::shared_ptr<Device> root = factory.GetRootDevice();
    if (root) {
        TreeLock guard(root->GetLock());
        visitor.visit(*root);
    }
}

} // namespace

ReenumerationGuard::ReenumerationGuard(bool take) : taken_(take) {
    if (taken_) {
        ReenumerationMutex().Lock();
    }
}

ReenumerationGuard::~ReenumerationGuard() {
    if (taken_) {
        ReenumerationMutex().Unlock();
    }
}

// ------------------------------------------------------------- predicate

bool Device::ReenumeratePredicate::AllowAssociation(Common::shared_ptr<Device>,
                                                    const std::string&) {
    return true;
}

bool Device::ReenumeratePredicate::AllowDiscover(Common::shared_ptr<Device>, const std::string&) {
    return true;
}

bool Device::ReenumeratePredicate::AllowRead(Common::shared_ptr<Device>, const std::string&) {
    return true;
}

bool Device::ReenumeratePredicate::AllowDescend(Common::shared_ptr<Device>, bool) {
    return true;
}

bool Device::ReenumeratePredicate::DeferWriteRegistration() {
    return false;
}

bool Device::ReenumeratePredicate::AllowWrite(Common::shared_ptr<Device>, const std::string&) {
    return true;
}

bool Device::ReenumeratePredicate::AllowRediscovery(Common::shared_ptr<Device>) {
    return true;
}

// ------------------------------------------------------------ entry points

Common::list<OperationReturn> Device::Refresh() {
    RefreshPredicate predicate;
    return Reenumerate(predicate);
}

Common::list<OperationReturn> Device::Reset() {
    ResetPredicate predicate;
    return Reenumerate(predicate);
}

Common::list<OperationReturn> Device::Reenumerate(ReenumeratePredicate& predicate) {
    ReenumerationLock reenumerating(ReenumerationMutex());
    // Keeps the device alive until its lock has been let go, even when this
    // share turns out to be its last.
    Common::shared_ptr<Device> self = GetSharedThis();
    Common::list<OperationReturn> results;
    {
        Lock guard(*lock_);
        DeviceEventPublisher::GetInstance()->Notify(self);
        DoReenumerate(results, predicate);
    }
    return results;
}

void Device::DoReenumerate(Common::list<OperationReturn>& results,
                           ReenumeratePredicate& predicate) {
    Lock guard(*lock_);
    Common::Log log;
    log.Printf(kProgressMask, "Reenumerate Start: %s.%s.%s.%s",
               Common::NumberToString(GetLibraryVersionMajor()).c_str(),
               Common::NumberToString(GetLibraryVersionMinor()).c_str(),
               Common::NumberToString(GetLibraryVersionBuild()).c_str(),
               Common::NumberToString(GetLibraryVersionRevision()).c_str());
    int32_t start = 0;
    Common::GetTickMilliseconds(start);
    results.Clear();

    Common::shared_ptr<ReenumerateContext> context(new ReenumerateContext(1));
    context->SetText(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID, GetAttributeText(ATTR_NAME_UNIQUE_ID));

    // A device nothing owns (no parent, not a root) has nothing to walk.
    Common::shared_ptr<Device> self = GetSharedThis();

    ClearAssociationsTopDown(self, predicate);

    log.Printf(kProgressMask, "%s", "Top-Down Reenumerate");
    ReenumerateTopDown(self, predicate, context, results);

    log.Printf(kProgressMask, "%s", "CreateAssociations");
    CreateAssociationsTopDown(self, predicate, results);

    log.Printf(kProgressMask, "%s", "Bottom-Up Reenumerate");
    context->SetPhase(2);
    ReenumerateBottomUp(self, predicate, context, results);

    log.Printf(kProgressMask, "%s", "RegisterWriteOperations");
    RegisterWriteOperationsTopDown(self, predicate);

    if (IsReenumerateXmlDumpOn()) {
        DumpTreeXml();
    }

    OperationReturn summary(ATTR_VALUE_STATUS_SUCCESS);
    summary.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_UNIQUE_ID, ToString()), false);
    summary.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_OPERATION_NAME, OPERATION_DEVICE_INTERFACE),
                                   false);
    if (IsOperationTimingOn()) {
        summary.SetAttributeIfNotEmpty(
            Attribute(ATTR_NAME_PERFORM_TIME, FormatFloat(Common::ElapsedSecondsSince(start))),
            false);
    }
    results.PushBack(summary);

    log.Printf(kProgressMask, "%s", "Reenumerate Complete");
}

// ------------------------------------------------------------------ passes

void Device::ClearAssociationsTopDown(Common::shared_ptr<Device> device,
                                      ReenumeratePredicate& predicate) {
    if (!device) {
        return;
    }
    TreeLock guard(device->GetLock());
    device->RemoveAssociations(false);
    if (predicate.AllowDescend(device, false)) {
        ChildSnapshot children(*device);
        for (std::size_t i = 0; i < children.Size(); ++i) {
            ClearAssociationsTopDown(children[i], predicate);
        }
    }
}

void Device::ReenumerateTopDown(Common::shared_ptr<Device> device, ReenumeratePredicate& predicate,
                                Common::shared_ptr<ReenumerateContext> context,
                                Common::list<OperationReturn>& results) {
    if (!device) {
        return;
    }
    TreeLock guard(device->GetLock());
    Common::Log log;
    if (log.IsOn()) {
        log.Printf(kProgressMask, "Processing device: %s", device->ToString().c_str());
    }

    device->operations_.Clear();
    device->unavailableOperations_.Clear();
    // Both lists start afresh: a registration left pending by an earlier
    // pass is void (the write pass below sets it again), and completing it
    // now would list the write operations twice.
    device->writeRegistrationPending_ = false;

    if (predicate.AllowRediscovery(device)) {
        for (ChildIterator it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
            if ((*it)->IsRediscoverable()) {
                (*it)->deleted_ = true;
            }
        }
    }

    if (OperationRegistry* registry = RegistryOf(*device)) {
        for (OperationRegistry::OperationList::iterator it = registry->Begin();
             it != registry->End(); ++it) {
            Common::shared_ptr<DeviceOperation> operation = *it;
            if (!operation) {
                continue;
            }
            int32_t kind = operation->GetKind();
            if (kind != DeviceOperation::KIND_READ && kind != DeviceOperation::KIND_DISCOVER) {
                continue;
            }
            std::string name = operation->GetName();
            FilterReturn verdict = ApplyFilter(*operation, device);
            if (!verdict.available) {
                device->unavailableOperations_.PushBack(MakeUnavailableRecord(verdict, name));
                continue;
            }
            if (InPasses(*operation, DeviceOperation::PASS_TOP_DOWN)) {
                bool allowed = kind == DeviceOperation::KIND_READ
                                   ? predicate.AllowRead(device, name)
                                   : predicate.AllowDiscover(device, name);
                if (allowed) {
                    operation->SetContext(context);
                    results.PushBack(device->Perform(operation));
                }
            }
            operation->SetContext(GetDefaultReenumerateContext());
            device->operations_.PushBack(operation);
        }
    }

    // Children not found again go, with their sub-trees.
    ChildIterator it = device->ChildrenBegin();
    while (it != device->ChildrenEnd()) {
        Common::shared_ptr<Device> child = *it;
        if (child->deleted_) {
            it = device->RemoveDevice(child);
        } else {
            ++it;
        }
    }

    if (predicate.AllowDescend(device, true)) {
        ChildSnapshot children(*device);
        for (std::size_t i = 0; i < children.Size(); ++i) {
            // Skip a child that an earlier sibling's work took away.
            if (children[i]->parent_ == device.get()) {
                ReenumerateTopDown(children[i], predicate, context, results);
            }
        }
    }
}

void Device::CreateAssociationsTopDown(Common::shared_ptr<Device> device,
                                       ReenumeratePredicate& predicate,
                                       Common::list<OperationReturn>& results) {
    if (!device) {
        return;
    }
    TreeLock guard(device->GetLock());
    CreateDeviceAssociations(device, predicate, results);
    if (predicate.AllowDescend(device, true)) {
        ChildSnapshot children(*device);
        for (std::size_t i = 0; i < children.Size(); ++i) {
            CreateAssociationsTopDown(children[i], predicate, results);
        }
    }
}

void Device::CreateDeviceAssociations(Common::shared_ptr<Device> device,
                                      ReenumeratePredicate& predicate,
                                      Common::list<OperationReturn>& results) {
    if (!device) {
        return;
    }
    TreeLock guard(device->GetLock());
    OperationRegistry* registry = RegistryOf(*device);
    if (registry == nullptr) {
        return;
    }
    for (OperationRegistry::OperationList::iterator it = registry->Begin(); it != registry->End();
         ++it) {
        Common::shared_ptr<DeviceOperation> operation = *it;
        if (!operation || operation->GetKind() != DeviceOperation::KIND_ASSOCIATION ||
            !InPasses(*operation, DeviceOperation::PASS_ASSOCIATION)) {
            continue;
        }
        std::string name = operation->GetName();
        if (!predicate.AllowAssociation(device, name)) {
            continue;
        }
        FilterReturn verdict = ApplyFilter(*operation, device);
        if (verdict.available) {
            results.PushBack(device->Perform(operation));
        } else {
            device->unavailableOperations_.PushBack(MakeUnavailableRecord(verdict, name));
        }
    }
}

void Device::ReenumerateBottomUp(Common::shared_ptr<Device> device, ReenumeratePredicate& predicate,
                                 Common::shared_ptr<ReenumerateContext> context,
                                 Common::list<OperationReturn>& results) {
    if (!device) {
        return;
    }
    TreeLock guard(device->GetLock());
    if (predicate.AllowDescend(device, true)) {
        ChildSnapshot children(*device);
        for (std::size_t i = 0; i < children.Size(); ++i) {
            ReenumerateBottomUp(children[i], predicate, context, results);
        }
    }
    OperationRegistry* registry = RegistryOf(*device);
    if (registry == nullptr) {
        return;
    }
    for (OperationRegistry::OperationList::iterator it = registry->Begin(); it != registry->End();
         ++it) {
        Common::shared_ptr<DeviceOperation> operation = *it;
        if (!operation || operation->GetKind() != DeviceOperation::KIND_READ) {
            continue;
        }
        FilterReturn verdict = ApplyFilter(*operation, device);
        if (!verdict.available) {
            continue;
        }
        if (InPasses(*operation, DeviceOperation::PASS_BOTTOM_UP) &&
            predicate.AllowRead(device, operation->GetName())) {
            operation->SetContext(context);
            results.PushBack(device->Perform(operation));
        }
        operation->SetContext(GetDefaultReenumerateContext());
    }
}

void Device::RegisterWriteOperationsTopDown(Common::shared_ptr<Device> device,
                                            ReenumeratePredicate& predicate) {
    if (!device) {
        return;
    }
    TreeLock guard(device->GetLock());
    device->writeRegistrationPending_ = true;
    if (!predicate.DeferWriteRegistration()) {
        RegisterWriteOperations(device, predicate);
    }
    if (predicate.AllowDescend(device, true)) {
        ChildSnapshot children(*device);
        for (std::size_t i = 0; i < children.Size(); ++i) {
            RegisterWriteOperationsTopDown(children[i], predicate);
        }
    }
}

void Device::RegisterWriteOperations(Common::shared_ptr<Device> device,
                                     ReenumeratePredicate& predicate) {
    if (!device) {
        return;
    }
    TreeLock guard(device->GetLock());
    if (!device->writeRegistrationPending_) {
        return;
    }
    // Cleared first: a filter that reads the device's operations must not
    // start this registration again.
    device->writeRegistrationPending_ = false;
    OperationRegistry* registry = RegistryOf(*device);
    if (registry == nullptr) {
        return;
    }
    Common::Log log;
    for (OperationRegistry::OperationList::iterator it = registry->Begin(); it != registry->End();
         ++it) {
        Common::shared_ptr<DeviceOperation> operation = *it;
        if (!operation || operation->GetKind() != DeviceOperation::KIND_WRITE) {
            continue;
        }
        std::string name = operation->GetName();
        if (!predicate.AllowWrite(device, name)) {
            continue;
        }
        std::string id = log.IsOn() ? device->GetAttributeText(ATTR_NAME_UNIQUE_ID) : std::string();
        log.Printf(kWriteFilterMask, "Applying operation filter %s for device %s", name.c_str(),
                   id.c_str());
        FilterReturn verdict = ApplyFilter(*operation, device);
        if (verdict.available) {
            log.Printf(kWriteFilterMask, "Operation %s allowed for device %s", name.c_str(),
                       id.c_str());
            operation->ClearArguments();
            operation->SetContext(GetDefaultReenumerateContext());
            device->operations_.PushBack(operation);
        } else {
            log.Printf(kWriteFilterMask, "Operation %s NOT allowed for device %s", name.c_str(),
                       id.c_str());
            device->unavailableOperations_.PushBack(MakeUnavailableRecord(verdict, name));
        }
    }
}

void Device::CompletePendingWriteRegistration() {
    Lock guard(*lock_);
    if (!writeRegistrationPending_) {
        return;
    }
    Common::shared_ptr<Device> self = GetSharedThis();
    if (self) {
        ReenumeratePredicate everything;
        RegisterWriteOperations(self, everything);
    }
}

void Device::RefreshWriteOperations() {
    Lock guard(*lock_);
    if (!writeRegistrationPending_) {
        OperationList available;
        UnavailableOperationList records;
        if (OperationRegistry* registry = RegistryOf(*this)) {
            for (OperationRegistry::OperationList::iterator it = registry->Begin();
                 it != registry->End(); ++it) {
                Common::shared_ptr<DeviceOperation> operation = *it;
                if (!operation || (operation->GetKind() != DeviceOperation::KIND_READ &&
                                   operation->GetKind() != DeviceOperation::KIND_DISCOVER)) {
                    continue;
                }
                std::string name = operation->GetName();
                if (HasOperation(name)) {
                    available.PushBack(operation);
                } else if (Common::shared_ptr<AttributeSource> record =
                               GetUnavailableOperation(name)) {
                    records.PushBack(record);
                }
            }
        }
        operations_ = available;
        unavailableOperations_ = records;
        writeRegistrationPending_ = true;
    }
    CompletePendingWriteRegistration();
}

} // namespace Core
