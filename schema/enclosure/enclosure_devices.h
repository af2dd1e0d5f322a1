// The devices of a storage enclosure: the enclosure itself, its enclosure
// processor (SEP, whose firmware the enclosure flash replaces), SAS
// expanders, drive cages and the phys of any device.
//
// Keys (ATTR_NAME_UNIQUE_ID; the enclosure flash picks processors by them):
//   StorageEnclosure  owning controller's key ",SE:" identity text
//   SEP               owning controller's key ",S:" address text (CSMI flag
//                     set) or decimal device number (parsed at each call)
//   Expander          owning controller's key ",E:" decimal device number
//   DriveCage         owning controller's key ",DC:" box index, second
//                     selector byte (both decimal) and port text, unseparated
//   Phy               parent's key ",PY:" decimal phy number
// The owning controller is the nearest array controller above the parent,
// else host bus adapter, else failed array controller; without one (e.g.
// detached) the owner part is empty.
#pragma once

#include "bmic/bmic_device.h"
#include "bmic/drive_map.h"
#include "core/devices/device_composite.h"
#include "core/operations/device_operation_registry.h"
#include "foundation/cloneable.h"
#include "foundation/list.h"
#include "foundation/pair.h"
#include "foundation/shared_ptr.h"
#include "platform/types.h"
#include "schema/visitors.h"
#include "sysmod/transports/concrete_devices.h"

#include <string>

namespace Schema {

class StorageEnclosure
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      StorageEnclosure>,
      public BMICForwardDevice,
      public DeviceOperationRegistry<StorageEnclosure> {
public:
    typedef Common::pair<unsigned char, unsigned char> SelectorPair; // box index, second byte

    // ATTR_NAME_TYPE, ATTR_NAME_BOX (decimal), ATTR_NAME_SERIAL_NUMBER.
    StorageEnclosure(unsigned char box, const std::string& serialNumber,
                     const std::string& identityText);
    StorageEnclosure(const StorageEnclosure& other);
    ~StorageEnclosure() override;

    // Same when the identity texts are equal.
    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    // Takes identity text, selector list and SEP pointer (an empty one too);
    // the device addresses stay.
    void UpdateFrom(Common::shared_ptr<Core::Device> device) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    const std::string& GetIdentityText() const { return identityText; }
    const Common::list<SelectorPair>& GetSelectorPairs() const { return selectorPairs; }
    void AddSelectorPair(const SelectorPair& pair) { selectorPairs.PushBack(pair); }
    Common::shared_ptr<Core::Device> GetSEP() const { return sep; }
    void SetSEP(Common::shared_ptr<Core::Device> device) { sep = device; }
    Common::list<std::string> GetDeviceAddresses() const { return deviceAddresses; }
    void SetDeviceAddresses(const Common::list<std::string>& addresses) {
        deviceAddresses = addresses;
    }

private:
    std::string identityText;
    Common::list<SelectorPair> selectorPairs;
    Common::shared_ptr<Core::Device> sep;
    Common::list<std::string> deviceAddresses;
};

class SEP : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                            SEP>,
            public BMICForwardDevice,
            public Interface::SysMod::ConcreteSCSIDevice,
            public Interface::SysMod::ConcreteCSMIDevice,
            public DeviceOperationRegistry<SEP> {
public:
    // Both transports on the node address; ATTR_NAME_TYPE, then
    // ATTR_NAME_DEVICE_NUMBER (field 19 in decimal). Behind an array
    // controller the CSMI flag is 0 and the address text empty; found
    // through CSMI the flag is 1 and the text the protocol address.
    SEP(const std::string& nodeAddress, unsigned char csmiFlag, const std::string& addressText);
    SEP(const SEP& other);
    ~SEP() override;

    // Same when the SCSI node addresses name the same node.
    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    // Field 19 of the SCSI transport's node address, parsed at each call.
    Platform::WORD GetNodeAddressNumber() const;
    unsigned char GetCsmiFlag() const { return csmiFlag; }
    const std::string& GetAddressText() const { return addressText; }

private:
    Platform::WORD deviceNumber;
    unsigned char csmiFlag;
    std::string addressText;
};

class Expander
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      Expander>,
      public BMICForwardDevice,
      public Interface::SysMod::ConcreteSCSIDevice,
      public DeviceOperationRegistry<Expander> {
public:
    // ATTR_NAME_TYPE, ATTR_NAME_DEVICE_NUMBER (field 19 in decimal).
    explicit Expander(const std::string& nodeAddress);
    Expander(const Expander& other);
    ~Expander() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    Platform::WORD GetNodeAddressNumber() const;
};

class DriveCage
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      DriveCage>,
      public BMICForwardDevice,
      public DeviceOperationRegistry<DriveCage> {
public:
    // ATTR_NAME_TYPE, ATTR_NAME_PORT = port text. The map is copied.
    DriveCage(unsigned char boxIndex, unsigned char secondSelectorByte, const std::string& portText,
              const PhysicalDriveMap& driveMap);
    DriveCage(const DriveCage& other);
    ~DriveCage() override;

    // Same when box index, second selector byte and port text are equal.
    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    // Takes box index, second selector byte, port text and the whole map.
    void UpdateFrom(Common::shared_ptr<Core::Device> device) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    unsigned char GetFirstIdByte() const { return boxIndex; }
    unsigned char GetSecondIdByte() const { return secondSelectorByte; }
    const std::string& GetPortText() const { return portText; }
    const PhysicalDriveMap& GetDriveMap() const { return driveMap; }

private:
    unsigned char boxIndex;
    unsigned char secondSelectorByte;
    std::string portText;
    PhysicalDriveMap driveMap;
};

class Phy : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                            Phy>,
            public BMICForwardDevice,
            public DeviceOperationRegistry<Phy> {
public:
    // ATTR_NAME_TYPE, ATTR_NAME_PHY_NUMBER held as a 16-bit number.
    explicit Phy(Platform::WORD phyNumber);
    Phy(const Phy& other);
    ~Phy() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    Platform::WORD GetPhyNumber() const { return phyNumber; }

private:
    Platform::WORD phyNumber;
};

} // namespace Schema
