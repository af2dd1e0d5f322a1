// What the enclosure-processor (SEP) flash knows about each product: the
// flash product table (download procedure per product key), the
// minimum-revision table and two fixed product groups. Rows are data in
// sep_flash_products.def.
//
// Both maps are process-wide, filled on first use in their fixed order and
// never changed afterwards; the first use happens on the set-up or
// re-enumeration thread before any flash worker runs, so they take no lock.
#pragma once

#include "core/operations/operation_return.h"
#include "foundation/list.h"
#include "foundation/map.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <string>

namespace Core {
class Device;
}

// The generic product's key (GENERIC SEP and five blanks, 16 characters).
extern const char GENERIC_SEP_PRODUCT_KEY[];

struct FlashProductInfo {
    uint8_t downloadMode = 0;          // 7, 0x0E or 0xEF (0x0E then a 0x0F reset)
    uint32_t chunkSize = 0;            // bytes per transfer for mode 0x0E
    uint32_t rescanDelay = 0;          // ms to wait after the resets before a rescan
    uint8_t resetAfterFlashError = 0;  // 1: reset even when every failure is a flash error
    uint8_t sortMode = 0;              // above 1: sort the chosen processors first

    // After a flash with this result, must the processor be reset (mode 0x0F)?
    // Only for mode 0xEF: on success; on failure only when the row resets after
    // flash errors and every failure is ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR (the
    // results of ATTR_NAME_OPERATION_RETURN_LIST when present, an empty list
    // counting as all flash errors; else the result's own status).
    bool NeedsResetAfterFlash(Core::OperationReturn result) const;
};

typedef Common::map<std::string, FlashProductInfo*> FlashProductTable;
typedef Common::map<std::string, float> MinimumRevisionTable;

// Fill their table when it is empty; do nothing otherwise.
void BuildFlashProductTable();
void BuildMinimumRevisionTable();
// The tables, built on first use.
FlashProductTable& FlashProducts();
MinimumRevisionTable& MinimumRevisions();

// The processor's product key: its blank-padded SCSI product id as reported
// (ATTR_NAME_PRODUCT_ID, empty when absent); when that is not in the table
// and ATTR_NAME_CAPABILITY_MASK_ANY_SEP_FLASH is on, the generic key.
std::string FlashProductKeyFor(Common::shared_ptr<Core::Device> sep);

// Copies the processor's row into the record; an unknown key leaves the
// record as the caller preset it. Answers whether a row was found.
bool LookupFlashProductInfo(Common::shared_ptr<Core::Device> sep, FlashProductInfo& info);

// Fixed key groups, compared by whole text.
const Common::list<std::string>& ResetOptionProducts();
const Common::list<std::string>& BladeSwitchProducts();

// The download workers' key lists. Mode 0xEF products download a binary
// image in 4096-byte chunks when their key is one of BinaryModeEProducts (23
// product keys and the generic key), else S-record text.
const Common::list<std::string>& BinaryModeEProducts();
// After the reset these products are recognised by their product id too.
const Common::list<std::string>& SameProductMatchProducts();
// This product comes back with its WWID's last byte moved by 8.
const std::string& ShiftedWwidProduct();

// Whether the key is one of the list's (whole text).
bool IsProductIn(const Common::list<std::string>& keys, const std::string& key);
