/*
 * Answers how a given enclosure processor is to be flashed, from tables keyed by its blank-padded
 * product text. Both maps and one of the key lists are expanded from sep_flash_products.def, each
 * expansion using only the row columns it needs. A lookup goes from the device to a key through
 * FlashProductKeyFor, then to a record that LookupFlashProductInfo copies out. The maps are
 * function-local statics that start empty and are filled by their Build functions.
 */
#include "operations/flash/sep/flash_product_table.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "foundation/any.h"
#include "operations/enclosures/models/enclosure_model_names.h"
#include "sysmod/identification/capability_flags.h"

#include <initializer_list>
#include <list>

const char GENERIC_SEP_PRODUCT_KEY[] = "GENERIC SEP     ";

namespace {

FlashProductInfo MakeInfo(uint8_t mode, uint32_t chunk, uint32_t delay, uint8_t resetOnError,
                          uint8_t sort) {
    FlashProductInfo info;
    info.downloadMode = mode;
    info.chunkSize = chunk;
    info.rescanDelay = delay;
    info.resetAfterFlashError = resetOnError;
    info.sortMode = sort;
    return info;
}

// Owns the table's records for the life of the process (list nodes never
// move, so the map's pointers stay valid).
FlashProductInfo* KeepRecord(const FlashProductInfo& info) {
    static std::list<FlashProductInfo> records;
    records.push_back(info);
    return &records.back();
}

Common::list<std::string> KeyList(std::initializer_list<const char*> keys) {
    Common::list<std::string> list;
    for (const char* key : keys) {
        list.PushBack(key);
    }
    return list;
}

} // namespace

bool FlashProductInfo::NeedsResetAfterFlash(Core::OperationReturn result) const {
    if (downloadMode != 0xEF) {
        return false;
    }
    if (result.IsSuccess()) {
        return true;
    }
    // From here on the flash has failed, and a row with 0 is not reset after a failure, whatever
    // its kind.
    if (resetAfterFlashError == 0) {
        return false;
    }
    if (result.HasAttribute(ATTR_NAME_OPERATION_RETURN_LIST)) {
        Common::list<Core::OperationReturn> failures =
            result.GetAttribute(ATTR_NAME_OPERATION_RETURN_LIST)
                .Get<Common::list<Core::OperationReturn>>();
        // One failure of another kind settles it: two flash errors give true, a flash error and a
        // plain ATTR_VALUE_STATUS_FAILURE give false.
        for (auto it = failures.Begin(); it != failures.End(); ++it) {
            if (!it->AttributeEquals(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR)) {
                return false;
            }
        }
        return true;
    }
    return result.AttributeEquals(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
}

// Returns the map as it stands, without filling it; a caller that needs the rows runs
// BuildFlashProductTable first, as the lookups below do.
FlashProductTable& FlashProducts() {
    static FlashProductTable table;
    return table;
}

MinimumRevisionTable& MinimumRevisions() {
    static MinimumRevisionTable table;
    return table;
}

void BuildFlashProductTable() {
    FlashProductTable& table = FlashProducts();
    // Filling twice would leave a second set of records in KeepRecord's list, which is never
    // emptied.
    if (table.Size() != 0) {
        return;
    }
#define VASK_SEP_FLASH_PRODUCT(key, mode, chunk, delay, resetOnError, sort, minimum, binary)      \
    table[key] = KeepRecord(MakeInfo(mode, chunk, delay, resetOnError, sort));
#include "operations/flash/sep/sep_flash_products.def"
#undef VASK_SEP_FLASH_PRODUCT
    // The generic row is added by hand, and BuildMinimumRevisionTable adds no counterpart for it.
    // Its delay of 135000 ms is 135 seconds, and its 0 for errors means that only a successful
    // flash calls for a reset.
    table[GENERIC_SEP_PRODUCT_KEY] = KeepRecord(MakeInfo(0xEF, 0, 135000, 0, 0xFF));
}

void BuildMinimumRevisionTable() {
    MinimumRevisionTable& table = MinimumRevisions();
    if (table.Size() != 0) {
        return;
    }
#define VASK_SEP_FLASH_PRODUCT(key, mode, chunk, delay, resetOnError, sort, minimum, binary)      \
    table[key] = minimum;
#include "operations/flash/sep/sep_flash_products.def"
#undef VASK_SEP_FLASH_PRODUCT
}

std::string FlashProductKeyFor(Common::shared_ptr<Core::Device> sep) {
    // A null device has the empty key, which then goes through the same table test as an unknown
    // product.
    std::string key = sep ? Operations::EnclosureModelNameFor(sep) : std::string();
    BuildFlashProductTable();
    FlashProductTable& table = FlashProducts();
    // The flag counts only for a key the table lacks, so a known product keeps its own row even
    // when the flag is on.
    if (table.Find(key) == table.End() && Interface::SysMod::GetAnySepFlashFlag() != 0) {
        return GENERIC_SEP_PRODUCT_KEY;
    }
    return key;
}

bool LookupFlashProductInfo(Common::shared_ptr<Core::Device> sep, FlashProductInfo& info) {
    BuildFlashProductTable();
    FlashProductTable& table = FlashProducts();
    auto row = table.Find(FlashProductKeyFor(sep));
    if (row == table.End()) {
        return false;
    }
    // Copies the record, so a change the caller makes to info does not reach the shared table.
    info = *row->second;
    return true;
}

const Common::list<std::string>& ResetOptionProducts() {
    // The trailing blanks belong to the keys: IsProductIn compares whole texts, and a trimmed id
    // would not match.
    static const Common::list<std::string> keys = KeyList(
        {"SEP-PRODUCT-06  ", "SEP-PRODUCT-07  ", "SEP-PRODUCT-08  ", "SEP-PRODUCT-09  "});
    return keys;
}

const Common::list<std::string>& BladeSwitchProducts() {
    static const Common::list<std::string> keys =
        KeyList({"SEP-PRODUCT-10  ", "SEP-PRODUCT-04  ", "SEP-PRODUCT-05  "});
    return keys;
}

const Common::list<std::string>& BinaryModeEProducts() {
    // The lambda runs once, at the first call, and keeps only the rows whose binary column is set;
    // the generic key is appended by hand, as in BuildFlashProductTable.
    static const Common::list<std::string> keys = [] {
        Common::list<std::string> list;
#define VASK_SEP_FLASH_PRODUCT(key, mode, chunk, delay, resetOnError, sort, minimum, binary)      \
    if (binary) {                                                                                  \
        list.PushBack(key);                                                                        \
    }
#include "operations/flash/sep/sep_flash_products.def"
#undef VASK_SEP_FLASH_PRODUCT
        list.PushBack(GENERIC_SEP_PRODUCT_KEY);
        return list;
    }();
    return keys;
}

const Common::list<std::string>& SameProductMatchProducts() {
    static const Common::list<std::string> keys = KeyList({"SEP-PRODUCT-11  ", "SEP-PRODUCT-12  "});
    return keys;
}

const std::string& ShiftedWwidProduct() {
    static const std::string key = "SEP-PRODUCT-21  ";
    return key;
}

bool IsProductIn(const Common::list<std::string>& keys, const std::string& key) {
    for (auto it = keys.Begin(); it != keys.End(); ++it) {
        if (*it == key) {
            return true;
        }
    }
    return false;
}
