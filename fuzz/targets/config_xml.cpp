// "Config.xml" and the package's tag file: whatever the bytes, reading them
// ends, and a second reading of the same file gives the same configuration
// and the same tags.
#include "fuzz/fuzz_support.h"

#include "component/enclosureflash/discovery_info.h"
#include "component/enclosureflash/package_tags.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// What a fresh configuration read from "Config.xml" holds, as one text.
std::string ReadConfiguration() {
    // The configuration lives in a shared object, so it is dropped first; otherwise the second
    // reading could answer from what the first one left.
    DestroyDiscoveryInfo();
    DiscoveryInfo& info = GetDiscoveryInfo();
    int result = info.createDeviceConfig();
    VaskFuzz::Expect((result == 0) == info.IsLoaded(), "loaded exactly when createDeviceConfig answers 0");
    // The result code goes into the text too, so a failed reading must fail the same way twice.
    std::string text = std::to_string(result) + "|" + info.GetComponentXmlName();
    for (int bucket = 0; bucket < DiscoveryInfo::kBucketCount; ++bucket) {
        const DiscoveryInfo::Record* record = info.getDevInfo(bucket, "");
        if (record != nullptr) {
            text += "|" + record->deviceName + "|" + record->payload + "|" + record->version;
        }
    }
    VaskFuzz::Expect(info.getDevInfo(DiscoveryInfo::kBucketCount, "") == nullptr,
                     "no bucket beyond the last");
    return text;
}

// Clears the shared tag list before reading, so tags of an earlier call cannot mix in. The list is
// returned by value and outlives the next clearing.
std::vector<std::string> ReadTags() {
    ClearTagsForTesting();
    readTagsFromComponentXML("tags.xml");
    return GetTags();
}

} // namespace

VASK_FUZZ_TARGET(config_xml) {
    // Both readers open their file by bare name, which works because the scratch folder is the
    // current directory.
    VaskFuzz::WriteScratchFile("Config.xml", data, size);
    VaskFuzz::WriteScratchFile("tags.xml", data, size);
    std::string first = ReadConfiguration();
    VaskFuzz::Expect(first == ReadConfiguration(), "a second reading gives the same configuration");

    std::vector<std::string> tags = ReadTags();
    VaskFuzz::Expect(tags == ReadTags(), "a second reading gives the same tags");
    for (size_t i = 0; i < tags.size(); ++i) {
        const std::string& tag = tags[i];
        // The empty test comes first because front() and back() are undefined on an empty string.
        VaskFuzz::Expect(tag.empty() || (tag.front() != ' ' && tag.front() != '\t' &&
                                         tag.back() != ' ' && tag.back() != '\t'),
                         "tags are trimmed of blanks and tabs");
        // The count includes the tag itself: "a", "b", "a" would give 2 for "a" and fail.
        VaskFuzz::Expect(std::count(tags.begin(), tags.end(), tag) == 1, "each tag is listed once");
    }
    // The replay suite runs every target in one process, so the shared state is emptied for the
    // next one.
    ClearTagsForTesting();
    DestroyDiscoveryInfo();
    return 0;
}
