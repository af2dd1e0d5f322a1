// The engine's record of what it examined: the device collection (one record
// per controller, enclosure processor or cache module), the version set of
// the supported enclosure processors, the package applicability test and the
// selection of the processors to flash.
//
// Both live from load to unload. A device keeps one record however many runs
// of the process see it: a run that meets a device the collection already
// holds updates that record (addToDeviceCollection), so the collection holds
// each device seen since load once and fills only on a machine with more
// devices than it has room for. Records are never removed; a selected record
// stays selected, so later runs in the process see everything seen since
// load. Only the host's thread touches them (the flash worker reads the
// version set while that thread waits).
#pragma once

#include "component/enclosureflash/fixed_text.h"

#include <cstdint>
#include <set>
#include <string>

struct DeviceRecord {
    FixedText<255> kindText;       // "Expander", "ARRAY CONTROLLER" or "FWBC"
    FixedText<512> name;           // the key: product id, model name or "FBWC"
    FixedText<1024> identityText;  // WWID, marketing name or "FBWC"
    FixedText<256> serialText;     // controller serial number (at most 255 characters)
    FixedText<1024> uniqueText;    // unique id, model name or "FBWC"
    float version = 0.0f;          // the current firmware version
    uint8_t selected = 0;          // chosen for flashing
    int32_t action = 0;            // 0 downgrade, 1 same, 2 upgrade, 3 not classified
    int32_t kindCode = 0;          // 0 array controller, 1 enclosure processor or cache module
    std::string slotText;          // controller slot
    int32_t ssdCount = 0;
    int32_t driveCount = 0;
    int32_t enclosureCount = 0;
    uint8_t drivesMarked = 0;
    uint8_t enclosuresMarked = 0;
    uint32_t run = 0;              // the latest engine run that added or updated it
};

// Action codes of a record.
enum : int32_t {
    DEVICE_ACTION_DOWNGRADE = 0,
    DEVICE_ACTION_SAME = 1,
    DEVICE_ACTION_UPGRADE = 2,
    DEVICE_ACTION_UNCLASSIFIED = 3,
};

const int kDeviceCollectionSize = 1024;

extern DeviceRecord deviceCollection[kDeviceCollectionSize];
extern int32_t discoveredDeviceCount;
// The distinct current versions of the supported enclosure processors, ascending.
extern std::set<float> gblSepVersions;

// Records one device and answers the count after the call. The device the
// collection already holds updates its record, else a record is appended:
//  - a device with a key of its own is the record of its kind and name with
//    the same key, whichever run saw it: a processor ("Expander") by its
//    unique id, or its WWID when it has no unique id (a WWID names one when
//    it is not empty and not all zeros); a controller ("ARRAY CONTROLLER")
//    by its serial number (texts compared as stored, cut to their fields);
//  - a device without one (the cache module, whose texts are all "FBWC"; a
//    processor or controller that gave none) is the first record of the
//    same kind and texts that no call of this run has taken yet: the n-th
//    such device a run meets takes the n-th such record, so two alike
//    devices keep two records and neither multiplies over runs.
// An update writes every field as an append does (version, action, kind
// code, slot, counts and marks cleared) but keeps the selected flag: a record
// selected by an earlier run stays selected. An empty name adds nothing
// once the collection holds a record; a device that is neither held nor fits
// a full collection is refused with a verbose line and a log line naming the
// device and its product, and counts a failed step (gblSomeFailed). An
// identity text of exactly "NA" stores the name in its place.
int32_t addToDeviceCollection(const std::string& kindText, const std::string& name,
                              const std::string& identityText, const std::string& uniqueText,
                              const std::string& versionText, int32_t kindCode,
                              const std::string& slotText, const std::string& serialText,
                              int32_t action);

// Starts a run of the collection's matching: every record is free to be
// taken again by a device without a key of its own. Called at the start of
// every engine run's discovery.
void BeginDeviceCollectionRun();

// Whether a WWID names a processor: not empty and not all zeros.
bool IsMeaningfulWwid(const std::string& wwid);

// Sets the action of every record of that name (byte for byte).
void SetDeviceAction(const std::string& name, int32_t action);

// Gives every record not yet drive-marked the two counts.
void MarkDriveCounts(int32_t ssdCount, int32_t driveCount, const std::string& serialText);
// Gives every record not yet enclosure-marked the count.
void MarkEnclosureCount(int32_t enclosureCount, const std::string& serialText);

// True when a tag of the package is a prefix of the name, ignoring letter
// case; an empty tag list applies to nothing.
bool IsFirmwareApplicable(const std::string& name);

// Prunes the version set by the options against the configured version,
// marks the records whose version is left in the set (exact equality) and
// answers the names of the selected "Expander" records, each once, in
// ascending byte order; an empty set answers no names.
std::set<std::string> SelectSepsToFlash(float configuredVersion);

// Empties the collection and the version set (tests only).
void ClearDeviceCollectionForTesting();
