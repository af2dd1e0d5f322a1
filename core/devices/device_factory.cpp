#include "core/devices/device_factory.h"

#include "core/devices/device.h"
#include "core/devices/mod_root.h"
#include "foundation/mutex.h"

namespace Core {

namespace {

typedef Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> Guard;

// Guards the creation of the root and the holder's count.
Common::Synchronization::ProcessMutex& FactoryMutex() {
    static Common::Synchronization::ProcessMutex mutex;
    return mutex;
}

const bool factoryMutexMade = (FactoryMutex(), true);

} // namespace

Common::shared_ptr<Device> DeviceFactory::GetRootDevice() {
    static Common::shared_ptr<Device> holder;
    Common::shared_ptr<Device> created;
    {
        Guard guard(FactoryMutex());
        if (holder) {
            return holder;
        }
        Schema::ModRoot* root = new Schema::ModRoot();
        holder = root->GetSharedThis();
        created = holder;
    }
    // Outside the factory's mutex: the refresh takes the re-enumeration
    // mutex, and a re-enumeration's tree dump asks the factory for the root.
    created->Refresh();
    return created;
}

DeviceFactory::~DeviceFactory() = default;

} // namespace Core
