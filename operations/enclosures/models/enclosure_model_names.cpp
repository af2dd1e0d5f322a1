/*
 * Reduces the product id of an enclosure device to a model key and provides the tables that turn
 * ids or keys into display names. EnclosureModelNameFor takes the lock and returns the key, not
 * the display name. The two name tables are separate maps, each built once on first use from
 * constant rows and then handed out by const reference. Several product ids can share a key, so
 * one row in a name table can serve a whole family.
 */
#include "operations/enclosures/models/enclosure_model_names.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/mutex.h"
#include "platform/process/process_objects.h"

namespace Operations {
namespace EnclosureModels {

// Trailing blanks are part of these keys. The comparisons and map lookups are exact, so a changed
// blank breaks the match.
const char kInternalModuleKey[] = "IO MODULE INT   ";
const char kExternalModuleKey[] = "IO MODULE EXT   ";
const char kShelfSmallKey[] = "SHELF S12       ";
const char kShelfLargeKey[] = "SHELF L25       ";
const char kShelfDenseKey[] = "SHELF D70       ";
const char kShelfHighKey[] = "SHELF H600";
const char kSwitchModuleKey[] = "SAS SWITCH MOD  ";

namespace {

// The rows serve two purposes. In kKeyRules they lead from product id to model key; in the two
// name tables the first field is the lookup text and `key` holds the display name.
struct KeyRule {
    const char* productId;
    const char* key;
};

// 20 product ids in 7 groups.
const KeyRule kKeyRules[] = {
    {"IOM-I-100       ", kInternalModuleKey},
    {"IOM-I-200       ", kInternalModuleKey},
    {"IOM-E-100       ", kExternalModuleKey},
    {"S12-LFF         ", kShelfSmallKey},
    {"S12-LFF-R       ", kShelfSmallKey},
    {"S12-LFF-X       ", kShelfSmallKey},
    {"L25-SFF         ", kShelfLargeKey},
    {"L25-SFF-R       ", kShelfLargeKey},
    {"L25-SFF-X       ", kShelfLargeKey},
    {"D70-A           ", kShelfDenseKey},
    {"D70-B           ", kShelfDenseKey},
    {"D70-C           ", kShelfDenseKey},
    {"D70-D           ", kShelfDenseKey},
    {"D70-E           ", kShelfDenseKey},
    {"H600-A          ", kShelfHighKey},
    {"H600-B          ", kShelfHighKey},
    {"SW-6G-A         ", kSwitchModuleKey},
    {"SW-6G-B         ", kSwitchModuleKey},
    {"ICM-3G-A        ", kSwitchModuleKey},
    {"ICM-6G-A        ", kSwitchModuleKey},
};

// The first three rows are reached through a model key, the rest by the product id itself. For
// example "S12-LFF-R", padded to 16 characters, becomes kShelfSmallKey and then "Storage Shelf
// S12".
const KeyRule kEnclosureNames[] = {
    {kShelfSmallKey, "Storage Shelf S12"},
    {kShelfLargeKey, "Storage Shelf L25"},
    {kShelfHighKey, "Storage Shelf H600"},
    {"BP-4LFF         ", "4-Bay LFF Backplane"},
    {"BP-8SFF         ", "8-Bay SFF Backplane"},
    {"BP-12LFF        ", "12-Bay LFF Backplane"},
    {"BP-16SFF        ", "16-Bay SFF Backplane"},
    {"BP-24SFF        ", "24-Bay SFF Backplane"},
    {"BP-25SFF        ", "25-Bay SFF Backplane"},
    {"BP-2NVME        ", "2-Bay NVMe Backplane"},
    {"BP-8NVME        ", "8-Bay NVMe Backplane"},
    {"JBOD-12         ", "12-Bay Expansion Box"},
    {"JBOD-24         ", "24-Bay Expansion Box"},
    {"JBOD-60         ", "60-Bay Expansion Box"},
    {"BLADE-2         ", "Blade Storage 2"},
    {"BLADE-6         ", "Blade Storage 6"},
    {"TAPE-BLADE      ", "Tape Blade Enclosure"},
    {"MEDIA-BAY       ", "Media Bay"},
    {"CAGE-4          ", "4-Bay Drive Cage"},
    {"CAGE-8          ", "8-Bay Drive Cage"},
};

// Keyed by the product id as reported. Four of these ids, such as the one for SW-6G-A, are turned
// into kSwitchModuleKey by kKeyRules, and that key has no row here, so the model key will not find
// them.
const KeyRule kSEPNames[] = {
    {"SEP S12         ", "Storage Shelf S12 Processor"},
    {"SEP L25         ", "Storage Shelf L25 Processor"},
    {"SEP D70         ", "Storage Shelf D70 Processor"},
    {"SEP H600        ", "Storage Shelf H600 Processor"},
    {"SEP H600 B      ", "Storage Shelf H600 Processor"},
    {"SEP BP          ", "Backplane Enclosure Processor"},
    {"SW-6G-A         ", "6Gb SAS Switch A"},
    {"SW-6G-B         ", "6Gb SAS Switch B"},
    {"SW-12G-A        ", "12Gb SAS Switch A"},
    {"SW-12G-B        ", "12Gb SAS Switch B Dual Domain Edition"},
    {"ICM-3G-A        ", "3Gb SAS Interconnect Module"},
    {"ICM-6G-A        ", "6Gb SAS Interconnect Module"},
    {"ICM-12G-A       ", "12Gb SAS Interconnect Module"},
};

// The row count is deduced from the array, so rows can be added without touching a size. If two
// rows share the same text, the later one wins.
template <size_t N>
Common::map<std::string, std::string>* Fill(const KeyRule (&rows)[N]) {
    auto* table = Platform::MakeProcessObject<Common::map<std::string, std::string>>();
    for (const KeyRule& row : rows) {
        (*table)[row.productId] = row.key;
    }
    return table;
}

// Created on the first call. The function-local static makes that creation happen once even when
// threads arrive together.
Common::Synchronization::ProcessMutex& KeyMutex() {
    static Common::Synchronization::ProcessMutex* mutex =
        Platform::MakeProcessObject<Common::Synchronization::ProcessMutex>();
    return *mutex;
}

} // namespace

// Filled on first use (inside re-enumeration) and kept until the library is unloaded.
const Common::map<std::string, std::string>& EnclosureModelNameTable() {
    // The pointer is set once by the static's initialization, and callers share the one map. The
    // lock of EnclosureModelNameFor plays no part here.
    static const Common::map<std::string, std::string>* table = Fill(kEnclosureNames);
    return *table;
}

const Common::map<std::string, std::string>& SEPModelNameTable() {
    static const Common::map<std::string, std::string>* table = Fill(kSEPNames);
    return *table;
}

} // namespace EnclosureModels

namespace {

// The device itself or the nearest ancestor with a controller name; the
// root when none has one.
Common::shared_ptr<Core::Device> OwningController(Common::shared_ptr<Core::Device> device) {
    // The device passed in must not be null, as it is dereferenced at once; ModelKeyFor checks
    // this before calling. Stopping at a missing parent keeps the result non-null too.
    while (!device->HasAttribute(ATTR_NAME_CONTROLLER_NAME)) {
        Common::shared_ptr<Core::Device> parent = device->GetParent();
        if (!parent) {
            break;
        }
        device = parent;
    }
    return device;
}

// Chooses the key in order: no device or no product id gives an empty string, the "IE " and "EE "
// prefixes are decided by the controller's firmware family, and other ids go through kKeyRules. An
// id that no rule knows is returned unchanged, so it can still serve as its own key.
std::string ModelKeyFor(Common::shared_ptr<Core::Device> device) {
    if (!device || !device->HasAttribute(ATTR_NAME_PRODUCT_ID)) {
        return std::string();
    }
    const std::string productId = device->GetAttributeText(ATTR_NAME_PRODUCT_ID);
    // An id shorter than three characters is harmless: substr returns what there is, and neither
    // prefix matches.
    const std::string prefix = productId.substr(0, 3);
    if (prefix == "IE " || prefix == "EE ") {
        Common::shared_ptr<Core::Device> owner = OwningController(device);
        if (owner->AttributeEquals(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                   ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM)) {
            return prefix == "IE " ? EnclosureModels::kInternalModuleKey
                                   : EnclosureModels::kExternalModuleKey;
        }
        // Under another firmware family the prefixed id is returned as it is, without a pass
        // through kKeyRules.
        return productId;
    }
    for (const auto& rule : EnclosureModels::kKeyRules) {
        if (productId == rule.productId) {
            return rule.key;
        }
    }
    return productId;
}

} // namespace

std::string EnclosureModelNameFor(Common::shared_ptr<Core::Device> device) {
    // Held by its holder: a read of the device that throws (no memory) lets
    // it go as well.
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> hold(
        EnclosureModels::KeyMutex());
    return ModelKeyFor(device);
}

} // namespace Operations
