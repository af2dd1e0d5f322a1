/*
 * Loads the device configuration into three in-memory lists and answers lookups from them.
 * createDeviceConfig parses the XML and passes each usable Device element to AddDevice, which
 * getDevInfo and PrintDevices later read. The lists live in one heap object shared through
 * GetDiscoveryInfo, so createDeviceConfig must succeed before lookups can find configured records.
 */
#include "component/enclosureflash/discovery_info.h"

#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/text_helpers.h"
#include "component/enclosureflash/xml_tree.h"
#include "foundation/conversions.h"

namespace {

const char kConfigFileName[] = "Config.xml";

DiscoveryInfo* gDiscoveryInfo = nullptr;

} // namespace

DiscoveryInfo& GetDiscoveryInfo() {
    if (gDiscoveryInfo == nullptr) {
        gDiscoveryInfo = new DiscoveryInfo();
    }
    return *gDiscoveryInfo;
}

void DestroyDiscoveryInfo() {
    // Ends the life of every reference from GetDiscoveryInfo and every record pointer from
    // getDevInfo. Clearing the pointer afterwards makes a second call harmless.
    delete gDiscoveryInfo;
    gDiscoveryInfo = nullptr;
}

DiscoveryInfo::DiscoveryInfo() : loaded_(0), buckets_(), packageName_() {}

int DiscoveryInfo::createDeviceConfig() {
    if (loaded_ != 0) {
        return 0;
    }
    ComponentLog& log = GetComponentLog();
    PrintToVerboseLog(log, "createDeviceConfig...\n");
    PrintToVerboseLog(log, "Config xml file: %s\n", kConfigFileName);

    C_XML tree;
    tree.SetTrimWhitespace(1);
    tree.Parse(kConfigFileName);
    const C_XMLNode* devices = tree.FindNode("/Devices");
    if (devices == nullptr) {
        PrintToVerboseLog(log, "Error: XML Error: XML data invalid. <Devices>");
        return -1;
    }
    for (const C_XMLNode& child : devices->children) {
        if (child.name == "Device") {
            // The fields by position, whatever the children's names.
            std::string fields[4];
            int index = 0;
            // Children past the fourth are ignored, and missing ones leave their fields empty.
            // Children holding 1, AB12, x.bin and 3.10 become AddDevice(1, "AB12", "x.bin",
            // "3.10").
            for (auto it = child.children.begin(); it != child.children.end() && index < 4;
                 ++it, ++index) {
                fields[index] = it->text;
            }
            int bucket = Common::ParseSignedInt(fields[0]);
            // AddDevice makes the same range check but drops the record silently; testing here
            // first lets the log name the skipped device.
            if (bucket < 0 || bucket >= kBucketCount) {
                PrintToVerboseLog(log, "Device %s skipped: bucket %d is not 0, 1 or 2\n",
                                  fields[1].c_str(), bucket);
                continue;
            }
            AddDevice(bucket, fields[1], fields[2], fields[3]);
        } else if (child.name == "vkxml") {
            // Takes the first child's text, not the element's own; a later element of this name
            // replaces the value, even with an empty one.
            packageName_ = child.children.empty() ? std::string() : child.children.front().text;
        }
    }
    // Set only after the whole loop, so the early return above leaves the object unloaded.
    loaded_ = 1;
    return 0;
}

void DiscoveryInfo::PrintDevices() const {
    ComponentLog& log = GetComponentLog();
    for (const std::list<Record>& bucket : buckets_) {
        for (const Record& record : bucket) {
            PrintToVerboseLog(log, "Dev Name: %s PayLoad: %s Version: %s\n",
                              record.deviceName.c_str(), record.payload.c_str(),
                              record.version.c_str());
        }
    }
}

std::string DiscoveryInfo::GetComponentXmlName() const {
    return packageName_;
}

void DiscoveryInfo::AddDevice(int bucket, const std::string& deviceName, const std::string& payload,
                              const std::string& version) {
    if (bucket < 0 || bucket >= kBucketCount) {
        return;
    }
    // Inserting at the front gives the newest-first order getDevInfo relies on, and a list
    // insertion leaves pointers to existing records valid.
    buckets_[bucket].push_front(Record{deviceName, payload, version});
}

const DiscoveryInfo::Record* DiscoveryInfo::getDevInfo(int bucket, const std::string& key) const {
    ComponentLog& log = GetComponentLog();
    PrintToVerboseLog(log, "DiscoveryInfo: %s", key.c_str());
    std::string trimmedKey = TrimBlanksAndTabs(key);
    PrintToVerboseLog(log, "DiscoveryInfo::getDevInfo starts...Tag:%s:\n", trimmedKey.c_str());
    if (bucket < 0 || bucket >= kBucketCount) {
        return nullptr;
    }
    const std::list<Record>& records = buckets_[bucket];
    if (bucket == 0) {
        return records.empty() ? nullptr : &records.front();
    }
    for (const Record& record : records) {
        PrintToVerboseLog(log, "getDevInfo iterator devName:%s: \n", record.deviceName.c_str());
        // Both sides are trimmed, so a configured " AB12 " matches the key "AB12", while "ab12"
        // does not.
        if (TrimBlanksAndTabs(record.deviceName) == trimmedKey) {
            PrintToVerboseLog(log, "getDevInfo devName matched:%s: fw name %s\n",
                              record.deviceName.c_str(), record.payload.c_str());
            // Points into the list itself, so the caller must not free it.
            return &record;
        }
    }
    return nullptr;
}
