// The capability description of WriteFlashSEPFirmware: on a controller or an
// adapter the products and SEPs below it that can be flashed, with the
// controller form's other arguments; on a SEP the single-SEP form.
#include "operations/flash/sep/write_flash_sep_firmware.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "foundation/map.h"
#include "foundation/pair.h"
#include "operations/enclosures/models/enclosure_model_names.h"
#include "operations/flash/sep/flash_product_table.h"
#include "operations/flash/sep/sep_flash_filter.h"

namespace Operations {

namespace {

typedef Common::shared_ptr<Core::Capability> CapabilityPtr;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Every class built here takes the absolute action; the caller chooses only name, type,
// cardinality and range.
CapabilityPtr MakeClass(const char* name, const char* type, const char* cardinality,
                        const char* range) {
    return CapabilityPtr(new CapabilityClass(Core::AttributeValue(name), Core::AttributeValue(type),
                                             Core::AttributeValue(cardinality),
                                             Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE),
                                             Core::AttributeValue(range)));
}

void Add(Core::Capability& owner, const CapabilityPtr& child) {
    Core::CapabilityPublisher::PublishCapability(owner, child);
}

void AddValue(Core::Capability& owner, const Core::AttributeValue& value, bool isDefault,
              bool isCurrent) {
    Add(owner, CapabilityPtr(new CapabilityInstance(value, isDefault, isCurrent)));
}

CapabilityPtr ClosedStringClass(const char* name) {
    return MakeClass(name, ATTR_VALUE_INSTANCE_TYPE_STRING, ATTR_VALUE_CARDINALITY_SINGLE,
                     ATTR_VALUE_INSTANCE_RANGE_CLOSED);
}

} // namespace

// The reset class and, under an array controller, the hot-plug class, for the
// reset-option products only.
void AddSEPResetCapabilities(Core::Capability& parent, const std::string& productKey,
                             bool underArrayController) {
    if (!IsProductIn(ResetOptionProducts(), productKey)) {
        return;
    }
    // The two defaults point opposite ways: FALSE for the reset, TRUE for disabling hot-plug
    // events.
    CapabilityPtr reset = ClosedStringClass(ATTR_NAME_RESET_SEP);
    AddValue(*reset, ATTR_VALUE_RESET_SEP_TRUE, false, false);
    AddValue(*reset, ATTR_VALUE_RESET_SEP_FALSE, true, false);
    Add(parent, reset);
    if (underArrayController) {
        CapabilityPtr hotplug = ClosedStringClass(ATTR_NAME_DISABLE_HOTPLUG_EVENTS);
        AddValue(*hotplug, ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE, true, false);
        AddValue(*hotplug, ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE, false, false);
        Add(parent, hotplug);
    }
}

// Builds the argument tree in one of two forms. A device that is neither an array controller nor
// an HBA gets the file and, for some products, the reset options. A controller or HBA gets the
// products and ids worked out from the SEPs found below it, then the file, the parallel limit and
// the flash type. A null device, or a controller with nothing to flash, gets a bare root.
Common::shared_ptr<Core::Capability>
WriteFlashSEPFirmware::CreateCapability(Common::shared_ptr<Core::Device> device) {
    CapabilityPtr root(new Core::Capability());
    if (!device) {
        return root;
    }
    Common::shared_ptr<Core::Device> owner = FindOwningController(device);
    const bool underArrayController =
        owner && owner->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
    // Built before the two forms part because both publish it, with an empty name as the default.
    CapabilityPtr file = MakeClass(ATTR_NAME_FIRMWARE_FILE_NAME, ATTR_VALUE_INSTANCE_TYPE_FILE,
                                   ATTR_VALUE_CARDINALITY_SINGLE, ATTR_VALUE_INSTANCE_RANGE_OPEN);
    AddValue(*file, Core::AttributeValue(""), true, false);

    if (!device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER) &&
        !device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA)) {
        Add(*root, file);
        // On a single SEP the reset options hang directly from the root, and their key may be the
        // generic one; the controller form below goes by plain model names.
        AddSEPResetCapabilities(*root, FlashProductKeyFor(device), underArrayController);
        return root;
    }

    CapabilityPtr products = ClosedStringClass(ATTR_NAME_PRODUCT_ID);
    CapabilityPtr ids = MakeClass(ATTR_NAME_UNIQUE_ID, ATTR_VALUE_INSTANCE_TYPE_DEVICE,
                                  ATTR_VALUE_CARDINALITY_MULTIPLE, ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    CapabilityPtr limit = MakeClass(ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE,
                                    ATTR_VALUE_INSTANCE_TYPE_NUMERIC, ATTR_VALUE_CARDINALITY_SINGLE,
                                    ATTR_VALUE_INSTANCE_RANGE_OPEN);

    Core::DeviceFinder finder(device);
    finder.AddAttribute(Attribute(ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_SEP)));
    Core::DeviceFinder::DeviceList seps;
    finder.FindAll(seps, Core::DeviceFinder::SEARCH_DOWN);
    // First pass: how many SEPs of each model there are. The second pass compares this with how
    // many of them qualify.
    Common::map<std::string, unsigned long long> counts;
    for (auto it = seps.Begin(); it != seps.End(); ++it) {
        counts[EnclosureModelNameFor(*it)] += 1;
    }
    bool anyProduct = false;
    bool anyId = false;
    uint16_t total = 0;
    for (auto key = counts.Begin(); key != counts.End(); ++key) {
        uint16_t passed = 0;
        for (auto it = seps.Begin(); it != seps.End(); ++it) {
            // The model test comes first, so the two checks after it are reached for a SEP only in
            // the round of its own model.
            if (EnclosureModelNameFor(*it) != key->first || !HasFlashProductInfo(*it) ||
                !MeetsMinimumSEPRevision(*it)) {
                continue;
            }
            // A SEP is offered by id even when its product as a whole is not.
            AddValue(*ids, Core::AttributeValue((*it)->GetAttributeText(ATTR_NAME_UNIQUE_ID)), false,
                     false);
            anyId = true;
            ++passed;
        }
        // A product is offered only when every SEP of it qualifies. With three of one model and
        // one of them below the minimum revision, passed is 2 against 3: the product is left out,
        // its two ids stay and total grows by 2.
        if (passed == static_cast<uint16_t>(key->second)) {
            CapabilityPtr product(new CapabilityInstance(Core::AttributeValue(key->first), false, false));
            // Here the options belong to the product entry, since products under one controller
            // can differ in having them.
            AddSEPResetCapabilities(*product, key->first, underArrayController);
            Add(*products, product);
            anyProduct = true;
        }
        total = static_cast<uint16_t>(total + passed);
    }
    if (anyProduct) {
        // Added after the real products and only when there is one, so it never stands alone.
        AddValue(*products, Core::AttributeValue("UNKNOWN"), false, false);
        Add(*root, products);
    }
    if (anyId) {
        Add(*root, ids);
    }
    // Nothing qualified, so the file and the remaining arguments are withheld too.
    if (!anyProduct && !anyId) {
        return root;
    }
    Add(*root, file);
    AddValue(*limit, Core::AttributeValue(static_cast<unsigned short>(0)), true, false);
    // The upper limit is the number of ids added above, whether or not their products were
    // offered; 0 is both the minimum and the default.
    limit->SetAttribute(Attribute(ATTR_NAME_MAXIMUM_VALUE,
                                  Core::AttributeValue(Common::NumberToString<unsigned int>(total))));
    limit->SetAttribute(Attribute(ATTR_NAME_MINIMUM_VALUE, Core::AttributeValue("0")));
    Add(*root, limit);
    CapabilityPtr flashType = ClosedStringClass(ATTR_NAME_FLASH_TYPE);
    AddValue(*flashType, ATTR_VALUE_FLASH_TYPE_SERIAL, true, true);
    AddValue(*flashType, ATTR_VALUE_FLASH_TYPE_PARALLEL, false, false);
    Add(*root, flashType);
    return root;
}

} // namespace Operations
