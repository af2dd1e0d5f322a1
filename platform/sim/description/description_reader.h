// The reading of one machine description (docs/simulator.md), as the parts
// see it: the attributes of the element being read, the error that stops the
// reading, and the parts opened so far that later elements add to. The
// document's frame (platform/sim/machine_xml.cpp) hands each element to the
// rule of its (element, parent) pair; each family of parts lists its rules
// beside the code that reads them.
#pragma once

#include "platform/sim/controller/controller_seps.h"
#include "platform/sim/description/struct_fields.h"
#include "platform/sim/machine.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Platform {
namespace Sim {

class CacheModule;
class ControllerDrives;
class ControllerFirmware;
class ControllerNvram;
class ControllerSeps;
class EnclosureBoxes;
class FlashPassThrough;
class LogicalDriveReplies;
class NvmeDevice;
class OsDisk;
class OsVolume;
class SataDrive;
class ScsiDisk;
class SenseReplyTable;
class SpecialInquiries;
struct ExpanderPhy;
class SasExpander;

// The parts of one controller the description set up, found again by the
// parts that lean on them.
struct DescribedParts {
    std::map<uint8_t, std::shared_ptr<SenseReplyTable>> senseTables;
    std::shared_ptr<EnclosureBoxes> boxes;
    std::shared_ptr<ControllerSeps> seps;
    std::shared_ptr<ControllerDrives> drives;
    std::shared_ptr<SpecialInquiries> inquiries;
    std::shared_ptr<ControllerFirmware> firmware;
    std::shared_ptr<CacheModule> cacheModule;
};

class DescriptionReader {
public:
    typedef std::map<std::string, std::string> Attributes;

    DescriptionReader();

    // Set by the frame: the message of the first fault (the frame adds its
    // line) and the element being read.
    std::function<void(const std::string&)> onFail;
    void Begin(const std::string& name, const Attributes& attributes);
    // The names of the open elements, the one being read last.
    const std::vector<std::string>& Stack() const { return stack_; }
    void Close();

    void Fail(const std::string& message);
    bool failed() const { return failed_; }
    // The attributes of the element no rule read.
    const std::set<std::string>& Used() const { return used_; }
    const Attributes& AllAttributes() const { return *attributes_; }

    // The element's attributes; each one asked for counts as read.
    bool Has(const std::string& name) const { return attributes_->count(name) != 0; }
    std::string Text(const std::string& name, bool required = false);
    // A decimal or "0x" hex number within `max` (absent or empty: `fallback`).
    // (64 bits on every system: Windows' unsigned long has 32.)
    uint64_t Number(const std::string& name, uint64_t max, bool required = false,
                    uint64_t fallback = 0);
    uint8_t Byte(const std::string& name, bool required = false, uint8_t fallback = 0) {
        return static_cast<uint8_t>(Number(name, 0xFF, required, fallback));
    }
    uint16_t Word(const std::string& name) { return static_cast<uint16_t>(Number(name, 0xFFFF)); }
    // Up to 64 bits.
    uint64_t Number64(const std::string& name, bool required = false);
    Bytes Hex(const std::string& name);
    // "a,b,c": numbers below `max`.
    std::vector<unsigned> Numbers(const std::string& name, unsigned long max);
    bool Flag(const std::string& name, bool fallback);
    std::array<uint8_t, 8> Address(const std::string& name);
    // "a.b.c.d" into `count` 16-bit parts.
    void Version(const std::string& name, uint16_t* parts, int count);
    // A time of virtual milliseconds or "forever".
    int64_t Away(const std::string& name);
    // `times`: a count or "forever".
    int Times();
    template <class T> void Fields(const StructFields<T>& fields, T& value) {
        std::string error;
        if (!fields.Read(*attributes_, value, used_, error)) {
            Fail(error);
        }
    }

    // The element's bytes: `data`, or `length` zero bytes that <at> children
    // fill; `apply` takes them at the element's end.
    void Sparse(const std::string& element, std::function<void(const Bytes&)> apply);
    // The same over bytes the caller keeps (applied by the caller itself).
    void SparseOver(Bytes& bytes, const std::string& element);
    // An <at> child of the element whose bytes are open; false when none is.
    bool At();

    // The machine read so far and the parts open (null where none is).
    std::shared_ptr<Machine> machine;
    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<ScsiDevice> device;
    std::shared_ptr<ArrayController> controller;
    std::shared_ptr<ArrayController> adapterController; // the adapter's last controller
    std::shared_ptr<PhysicalDriveRecords> driveRecords;
    std::shared_ptr<ArrayController> driveRecordsController;
    Bytes driveRecord;
    uint16_t driveRecordNumber = 0;
    std::map<ArrayController*, std::shared_ptr<LogicalDriveReplies>> logicalReplies;
    std::shared_ptr<NvmeDevice> nvme;
    std::vector<std::shared_ptr<SasExpander>> expanders; // the open <expander>s
    std::vector<ExpanderPhy*> expanderPhys;              // the open <expander-phy>s
    std::shared_ptr<Sep> sep;
    std::map<ArrayController*, DescribedParts> parts;
    DescribedParts& Parts() { return parts[controller.get()]; }
    std::shared_ptr<FlashPassThrough> flash;
    std::shared_ptr<ControllerNvram> nvram;
    std::shared_ptr<OsDisk> osDisk;
    std::shared_ptr<OsVolume> volume;
    uint16_t sepNumber = 0;
    ControllerSepPlacement placement;
    bool restartScripted = false;
    int64_t restartAway = 0;
    SepReturnChange returnChange;
    std::shared_ptr<ScsiDisk> disk;
    std::shared_ptr<SataDrive> sata;

private:
    bool failed_ = false;
    std::vector<std::string> stack_;
    const Attributes* attributes_ = nullptr;
    std::set<std::string> used_;
    // Bytes of the element at depth `sparseDepth_` given by `length` and <at>
    // children, handed to `sparseApply_` at its end.
    Bytes* sparse_ = nullptr;
    Bytes sparseBuffer_;
    size_t sparseDepth_ = 0;
    std::string sparseElement_;
    std::function<void(const Bytes&)> sparseApply_;
};

// What one element does: read at its start, and (where the part is set up
// once its children are read) at its end.
struct ElementRule {
    const char* element;
    const char* parent; // "" for the document's root
    void (*start)(DescriptionReader&);
    void (*end)(DescriptionReader&);
};
typedef std::vector<ElementRule> ElementRules;

// Devices, read alike wherever they are placed
// (description/device_description.cpp).
void StartScsiTarget(DescriptionReader& r, const std::string& name, bool onExpander, bool onOsDisk);
void StartReply(DescriptionReader& r); // on the open device
void SepSettings(DescriptionReader& r, Sep& sep);

// The rules of each family of parts.
void AddAdapterRules(ElementRules& rules);    // description/adapter_description.cpp
void AddDeviceRules(ElementRules& rules);     // description/device_description.cpp
void AddControllerRules(ElementRules& rules); // description/controller_description.cpp
void AddOsRules(ElementRules& rules);         // description/os_fields.cpp
void AddFaultRules(ElementRules& rules);      // description/faults.cpp

} // namespace Sim
} // namespace Platform
