/*
 * Decides whether the enclosure-processor flash is offered on a device and, if not, with which
 * reason. The filter's apply first settles the owner's status, then judges the device by its type,
 * and last holds the owning controller against the firmware rules; the later stages run only while
 * the verdict is still available, so an earlier reason is not replaced. The product tests build
 * their table and look the processor up by its product key, and both the filter and the reset
 * check rest on them.
 */
#include "operations/flash/sep/sep_flash_filter.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "foundation/pair.h"
#include "operations/flash/filter_controller_status.h"
#include "operations/flash/sep/flash_product_table.h"

#include <cstdlib>
#include <string>

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Criterion;

// Decimal text as the runtime reads it (not a number: 0), narrowed to float.
float TextAsFloat(const std::string& text) {
    // The narrowing lets an exact version pass: "1.72" becomes 1.72f and satisfies >= 1.72f, while
    // the unrounded double is slightly smaller than 1.72f and would fail. Parsing stops at the
    // first character that does not belong to a number.
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

// Row order does not matter, because one row that holds is enough. The small positive minimums
// still refuse a controller without a version, which counts as 0; the -1.0f rows accept it.
const ControllerFirmwareRule FLASH_FIRMWARE_RULES[] = {
    {ControllerFirmwareRule::NAME, ATTR_VALUE_CONTROLLER_NAME_BRAKK_A8, 1.72f},
    {ControllerFirmwareRule::FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SOLVANTIS, 1.94f},
    {ControllerFirmwareRule::FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MIRELO, 1.54f},
    {ControllerFirmwareRule::NAME, ATTR_VALUE_CONTROLLER_NAME_BRAKK_B16, 2.49f},
    {ControllerFirmwareRule::FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM, 1.54f},
    {ControllerFirmwareRule::FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, 0.02f},
    {ControllerFirmwareRule::FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO, 0.01f},
    {ControllerFirmwareRule::FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, -1.0f},
    {ControllerFirmwareRule::FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL, -1.0f},
};

// The product test is needed beside the revision test, because a product without a minimum row
// passes the latter.
bool IsFlashable(const Common::shared_ptr<Core::Device>& sep) {
    return HasFlashProductInfo(sep) && MeetsMinimumSEPRevision(sep);
}

} // namespace

// The returned owner may be empty, so callers test it. When behindAdapter is true there is an
// owner, and the verdict is left as the caller passed it.
Common::shared_ptr<Core::Device> ApplyOwnerStatus(const Common::shared_ptr<Core::Device>& device,
                                                  Core::FilterReturn& verdict,
                                                  bool& behindAdapter) {
    Common::shared_ptr<Core::Device> owner = FindOwningController(device);
    behindAdapter = owner && owner->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA);
    if (!behindAdapter) {
        FilterControllerStatus status;
        // This overwrites the whole verdict, so it has to run before any other reason is recorded.
        verdict = Core::Filter::Apply(status, owner ? owner : device);
    }
    return owner;
}

Common::shared_ptr<Core::Device>
FindArrayControllerDownwards(const Common::shared_ptr<Core::Device>& owner) {
    if (!owner || owner->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
        return owner;
    }
    Core::DeviceFinder finder(owner);
    finder.AddAttribute(Criterion(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER));
    return finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
}

bool ControllerFirmwarePasses(const Common::shared_ptr<Core::Device>& owner,
                              const ControllerFirmwareRule* rules, size_t count) {
    Common::shared_ptr<Core::Device> controller = FindArrayControllerDownwards(owner);
    if (!controller) {
        return false; // nothing to check: ask for a firmware upgrade
    }
    float version = 0.0f;
    std::string name;
    // Without a reported version the name stays empty and the version 0, so a controller can then
    // pass by its family, through a row with a negative minimum.
    if (controller->HasAttribute(ATTR_NAME_FIRMWARE_VERSION)) {
        version = TextAsFloat(controller->GetAttributeText(ATTR_NAME_FIRMWARE_VERSION));
        name = controller->GetAttributeText(ATTR_NAME_CONTROLLER_NAME);
    }
    const std::string family = controller->GetAttributeText(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY);
    for (size_t i = 0; i < count; ++i) {
        const ControllerFirmwareRule& rule = rules[i];
        const std::string& compared = rule.key == ControllerFirmwareRule::NAME ? name : family;
        // A matching row whose minimum is missed does not end the search. Family MIRELO at "1.60"
        // passes its 1.54 row; family SOLVANTIS at "1.60" misses 1.94 and needs another row to
        // hold.
        if (compared == rule.value && (rule.minimum < 0.0f || version >= rule.minimum)) {
            return true;
        }
    }
    return false;
}

bool MeetsFlashControllerFirmware(const Common::shared_ptr<Core::Device>& owner) {
    return ControllerFirmwarePasses(owner, FLASH_FIRMWARE_RULES,
                                    sizeof(FLASH_FIRMWARE_RULES) / sizeof(FLASH_FIRMWARE_RULES[0]));
}

bool HasFlashProductInfo(Common::shared_ptr<Core::Device> sep) {
    BuildFlashProductTable();
    FlashProductTable& table = FlashProducts();
    return table.Find(FlashProductKeyFor(sep)) != table.End();
}

// The minimum is written only when a row is found, so the caller must initialise it.
bool MinimumSEPRevision(Common::shared_ptr<Core::Device> sep, float& minimum) {
    BuildMinimumRevisionTable();
    MinimumRevisionTable& table = MinimumRevisions();
    auto row = table.Find(FlashProductKeyFor(sep));
    if (row == table.End()) {
        return false;
    }
    minimum = row->second;
    return true;
}

bool MeetsMinimumSEPRevision(Common::shared_ptr<Core::Device> sep) {
    float minimum = 0.0f;
    if (!MinimumSEPRevision(sep, minimum)) {
        return true;
    }
    const float revision = TextAsFloat(sep->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
    // Equality passes: minimum 1.5 refuses "1.42" and accepts "1.5". A revision that is not a
    // number reads as 0 and fails every positive minimum.
    return !(minimum > revision && minimum != 0.0f);
}

bool SupportsSEPReset(Common::shared_ptr<Core::Device> sep) {
    if (!HasFlashProductInfo(sep) || !MeetsMinimumSEPRevision(sep)) {
        return false;
    }
    FlashProductInfo info;
    // The mode is read only after the lookup succeeded, since info is not filled before that.
    return LookupFlashProductInfo(sep, info) && info.downloadMode == 0xEF;
}

Core::FilterReturn WriteFlashSEPFirmwareFilter::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict;
    bool behindAdapter = false;
    Common::shared_ptr<Core::Device> owner = ApplyOwnerStatus(device, verdict, behindAdapter);
    // Reading owner needs no null test here, because behindAdapter is set only when an owner
    // exists.
    if (behindAdapter &&
        !owner->AttributeEquals(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA) &&
        !owner->AttributeEquals(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
    }
    if (verdict.available) {
        if (device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_SEP)) {
            if (!HasFlashProductInfo(device)) {
                SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE);
            } else if (!MeetsMinimumSEPRevision(device)) {
                SetUnavailableReason(verdict,
                                     ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION);
            }
        } else if (device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER) ||
                   device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA)) {
            Core::DeviceFinder finder(device);
            finder.AddAttribute(Criterion(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_SEP));
            Core::DeviceFinder::DeviceList seps;
            finder.FindAll(seps, Core::DeviceFinder::SEARCH_DOWN);
            bool found = false;
            // The walk ends at the first flashable processor; one is enough to offer the flash on
            // the whole controller. An empty list leaves found false and is refused as well.
            for (auto it = seps.Begin(); it != seps.End() && !found; ++it) {
                found = IsFlashable(*it);
            }
            if (!found) {
                SetUnavailableReason(verdict,
                                     ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION);
            }
        } else {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            return verdict;
        }
    }
    // The rules apply to owners that are not host bus adapters. A device without an owner skips
    // them and keeps the verdict of the steps above.
    if (!behindAdapter && owner && verdict.available && !MeetsFlashControllerFirmware(owner)) {
        SetUnavailableReason(verdict,
                             ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE);
    }
    return verdict;
}
