#include "platform/sim/os_devices/sim_back_end.h"

#include "platform/os/wide_text.h"
#include "platform/sim/machine.h"

namespace Platform {
namespace Sim {

namespace {

// An open device of the simulated machine. It keeps the machine alive, so a
// handle stays usable (and logs into its machine) after another is installed.
class SimDeviceHandle : public DeviceHandleObject {
public:
    SimDeviceHandle(std::shared_ptr<Machine> machine, std::shared_ptr<DeviceDriver> device,
                    std::string path, DWORD access)
        : machine(std::move(machine)), device(std::move(device)), path(std::move(path)),
          access(access) {}

    DWORD Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD* bytesReturned) override {
        return machine->Control(*device, path, access, code, in, inSize, out, outSize, bytesReturned);
    }

    std::shared_ptr<Machine> machine;
    std::shared_ptr<DeviceDriver> device;
    std::string path;
    DWORD access;
};

// What the tree is made from: the machine, its adapters with their paths and
// the fields of their nodes, and how many nodes it added. Adapters are added
// and removed through the machine, nodes only added; an adapter's node
// fields can be changed in place at any time (its node vanishes when its
// instance id is cleared and comes back when it is set again), so they are
// compared on every call: a few comparisons per adapter, where making the
// tree formats and copies every node.
struct TreeSource {
    std::weak_ptr<Machine> machine;
    const Machine* address = nullptr;
    std::vector<const Adapter*> adapters;
    std::vector<std::string> paths;
    std::vector<AdapterInfo> infos;
    size_t addedNodes = 0;

    static bool SameNodeFields(const AdapterInfo& a, const AdapterInfo& b) {
        return a.vendorId == b.vendorId && a.deviceId == b.deviceId &&
               a.subsystemVendorId == b.subsystemVendorId &&
               a.subsystemDeviceId == b.subsystemDeviceId && a.uiNumber == b.uiNumber &&
               a.instanceId == b.instanceId && a.service == b.service &&
               a.driverVersion == b.driverVersion && a.description == b.description &&
               a.location == b.location;
    }

    bool Matches(const std::shared_ptr<Machine>& current) const {
        if (current.get() != address || machine.expired() ||
            current->Os().AddedNodes().size() != addedNodes) {
            return false;
        }
        const auto& list = current->Adapters();
        if (list.size() != adapters.size()) {
            return false;
        }
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].get() != adapters[i] || list[i]->Path() != paths[i] ||
                !SameNodeFields(list[i]->info, infos[i])) {
                return false;
            }
        }
        return true;
    }

    void Take(const std::shared_ptr<Machine>& current) {
        machine = current;
        address = current.get();
        adapters.clear();
        paths.clear();
        infos.clear();
        for (const auto& adapter : current->Adapters()) {
            adapters.push_back(adapter.get());
            paths.push_back(adapter->Path());
            infos.push_back(adapter->info);
        }
        addedNodes = current->Os().AddedNodes().size();
    }
};

class SimBackEnd : public DeviceBackEnd {
public:
    DeviceHandleObject* Open(const std::string& path, DWORD access, DWORD& error) override {
        std::shared_ptr<Machine> machine = InstalledMachine();
        if (!machine) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        std::shared_ptr<DeviceDriver> device;
        error = machine->Open(path, access, device);
        if (error != ERROR_SUCCESS) {
            return nullptr;
        }
        return new SimDeviceHandle(std::move(machine), std::move(device), path, access);
    }

    // Made again only when the machine was replaced or changed since the
    // last call (empty without a machine).
    std::shared_ptr<const DeviceTree> CurrentDeviceTree() override {
        std::shared_ptr<Machine> machine = InstalledMachine();
        if (!machine) {
            source_ = TreeSource();
            if (!kept_ || !kept_->empty()) {
                kept_ = std::make_shared<const DeviceTree>();
            }
            return kept_;
        }
        if (!kept_ || !source_.Matches(machine)) {
            source_.Take(machine);
            kept_ = std::make_shared<const DeviceTree>(BuildDeviceTree(*machine));
        }
        return kept_;
    }

    std::vector<std::string> VolumeNames() override {
        std::vector<std::string> names;
        std::shared_ptr<Machine> machine = InstalledMachine();
        if (machine) {
            for (const auto& volume : machine->Os().Volumes()) {
                names.push_back(volume->Name());
            }
        }
        return names;
    }

    bool VolumePathNames(const std::string& name, std::vector<std::string>& paths) override {
        std::shared_ptr<Machine> machine = InstalledMachine();
        if (machine) {
            for (const auto& volume : machine->Os().Volumes()) {
                if (EqualNoCase(volume->Name(), name)) {
                    paths = volume->pathNames;
                    return true;
                }
            }
        }
        return false;
    }

private:
    TreeSource source_;
    std::shared_ptr<const DeviceTree> kept_;
};

} // namespace

std::shared_ptr<DeviceBackEnd> MakeSimBackEnd() {
    return std::make_shared<SimBackEnd>();
}

} // namespace Sim
} // namespace Platform
