// DiscoveryInfo: the device configuration read once per process from
// "Config.xml" in the current directory: which firmware file and version
// belong to which device name or product id, in three buckets, and the base
// name of the component package file.
//
// Bucket 0 holds array-controller firmware (its lookup answers the newest
// record whatever the key); bucket 1 the records looked up by device name or
// product id; bucket 2 is kept but never looked up. Each bucket lists its
// records newest first, so a later Device element of the file wins over an
// earlier one of the same name. A bucket number outside 0 to 2 is skipped
// with a verbose line. Filled once, never changed while the process runs.
#pragma once

#include <cstdint>
#include <list>
#include <string>

class DiscoveryInfo {
public:
    static const int kBucketCount = 3;

    struct Record {
        std::string deviceName; // the lookup key of buckets 1 and 2
        std::string payload;    // the firmware file name
        std::string version;    // the configured version, as written
    };

    DiscoveryInfo();

    // Reads "Config.xml" unless already loaded: 0 on success or when already
    // loaded; -1 (with the error line, nothing loaded, retried on the next
    // call) when the file has no "/Devices" element.
    int createDeviceConfig();
    // Every record, bucket 0 to 2, newest first, to the verbose log.
    void PrintDevices() const;
    // A copy of the package name.
    std::string GetComponentXmlName() const;
    // Puts a record at the front of the bucket's list; a bucket outside 0 to 2
    // adds nothing.
    void AddDevice(int bucket, const std::string& deviceName, const std::string& payload,
                   const std::string& version);
    // The matching record, or null: bucket 0 answers its newest record
    // whatever the key; the other buckets the newest record whose name equals
    // the key, both trimmed of blanks and tabs, byte for byte.
    const Record* getDevInfo(int bucket, const std::string& key) const;

    bool IsLoaded() const { return loaded_ != 0; }

private:
    uint8_t loaded_;
    std::list<Record> buckets_[kBucketCount];
    std::string packageName_;
};

// The process-wide configuration, created empty on first use.
DiscoveryInfo& GetDiscoveryInfo();
// Releases it with every record (process detach; tests). The next
// GetDiscoveryInfo creates a new, empty one.
void DestroyDiscoveryInfo();
