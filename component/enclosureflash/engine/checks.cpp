/*
 * Decides for each controller whether its firmware, and its cache module's, is older than, equal
 * to or newer than the version in the discovery records, and flashes it when the run asks for
 * that. CheckArray is the main path: it maps the controller's name to a model, looks up that
 * model's record, compares versions, calls FlashArray, then turns either to the cache module or to
 * drives and enclosures. Results travel two ways: as EngineResult codes to the caller, and through
 * process-wide state, namely the gbl counters and flags, the Outcome records and the device
 * collection.
 */
#include "component/enclosureflash/engine/checks.h"

#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/engine/device_collection.h"
#include "component/enclosureflash/engine/enclosures/enclosure_road.h"
#include "component/enclosureflash/discovery_info.h"
#include "component/enclosureflash/engine/engine_devices.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/engine/enclosures/product_flash.h"
#include "component/enclosureflash/engine/run_interrupt.h"
#include "component/enclosureflash/engine/outcome/run_records.h"
#include "component/enclosureflash/result_reporting.h"
#include "component/enclosureflash/text_helpers.h"
#include "component/enclosureflash/version_number.h"
#include "core/attributes/capability.h"
#include "foundation/conversions.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/operations/device_operation.h"
#include "core/devices/device_queries.h"
#include "platform/crt/file_stream.h"
#include "schema/array_controller.h"
#include "sysmod/command_failures.h"
#include "sysmod/node_address.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// "3.00" -> "3.00", "3" -> "3.00": a version as a device's line shows it;
// a text that is no number as it is.
std::string TwoDecimals(const std::string& text) {
    // strtod leaves end at the start of the text when it can convert nothing, which also covers an
    // empty text. Characters after a leading number are dropped, so "3.1b" becomes "3.10".
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? text : Common::FormatText(32, "%0.2f", value);
}

// Searched for anywhere in a name, before any prefix is removed; a hit replaces the whole name
// with the model below.
const char kStorageSystemCodeName[] = "TALMORIX";
const char kStorageSystemModel[] = "LM7710s";
// Order matters, because StorageSystemName removes the first prefix that matches and stops. With
// the bare "ATTR_VALUE_" first, "ATTR_VALUE_CONTROLLER_NAME_N417" would come out with
// "CONTROLLER_NAME_" still in front of the model.
const char* const kNamePrefixes[] = {"ATTR_VALUE_STORAGE_SYSTEM_NAME_",
                                     "ATTR_VALUE_CONTROLLER_NAME_", "ATTR_VALUE_"};

// Each row is one string pulled in from the .def file through the macro. ControllerModel takes
// what follows a row's first colon as the model, or the whole row when it has no colon.
const char* const kControllerModelRows[] = {
#define VASK_CONTROLLER_MODEL_ROW(row) row,
#include "component/enclosureflash/controller_models.def"
#undef VASK_CONTROLLER_MODEL_ROW
};

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

ComponentLog& Log() {
    return GetComponentLog();
}

// The models whose cache module is checked. CheckArray and CheckFailedArray both ask here, so a
// healthy and a failed controller are judged by the same list.
bool IsCacheModuleModel(const std::string& model) {
    return model == "Q510x" || model == "Q210x";
}

// The commands that failed while the latest discovery read the controller
// (those noted for its adapter's path), joined with ", "; empty when its
// discovery was whole.
std::string UnreadCommands(const Common::shared_ptr<Core::Device>& controller) {
    // A device that is no ArrayController gives an empty text, the same answer as a whole
    // discovery; checkArrayForFBWC then decides by the controller's status alone.
    const auto* array = dynamic_cast<const Schema::ArrayController*>(controller.get());
    if (array == nullptr) {
        return std::string();
    }
    Interface::SysMod::NodeAddressFields fields;
    Interface::SysMod::SplitNodeAddress(array->GetNodeAddress(), fields);
    // The device path is the key that ties a controller to its adapter's noted failures, so
    // failures of other adapters are passed over.
    const std::string& path = fields[Interface::SysMod::NODE_FIELD_DEVICE_PATH];
    std::string unread;
    for (const auto& adapter : Interface::SysMod::CommandFailures()) {
        if (adapter.first != path) {
            continue;
        }
        for (const std::string& command : adapter.second) {
            // The separator depends on what has been gathered so far, so the text never starts
            // with a comma: "A", then "A, B".
            unread += (unread.empty() ? "" : ", ") + command;
        }
    }
    return unread;
}

} // namespace

using EngineDevices::AddTextArgument;
using EngineDevices::AddressText;
using EngineDevices::DevicesOfType;
using EngineDevices::Text;

// ------------------------------------------------------------------ names

std::string StorageSystemName(const std::string& text) {
    // Tested first, so a text such as "ATTR_VALUE_STORAGE_SYSTEM_NAME_TALMORIX" gives "LM7710s"
    // whatever surrounds the code name.
    if (text.find(kStorageSystemCodeName) != std::string::npos) {
        return kStorageSystemModel;
    }
    std::string name = text;
    for (const char* prefix : kNamePrefixes) {
        // compare() clamps its length to the name's end, so a name shorter than the prefix simply
        // doesn't match.
        if (name.compare(0, std::strlen(prefix), prefix) == 0) {
            name = name.substr(std::strlen(prefix));
            break;
        }
    }
    return TrimBlanksAndTabs(UnderscoresToBlanks(name));
}

// Looks for the text anywhere in a row, on either side of the colon, and the first row that
// contains it wins. A short text can therefore match a longer entry, which makes the order of the
// rows in the .def file part of the result. A text found in no row comes back unchanged and serves
// as the model itself.
std::string ControllerModel(const std::string& text) {
    for (const char* row : kControllerModelRows) {
        std::string entry(row);
        if (entry.find(text) != std::string::npos) {
            std::string::size_type colon = entry.find(':');
            return colon == std::string::npos ? entry : entry.substr(colon + 1);
        }
    }
    return text;
}

// For example "3920638724" is 0xE9B03304 and gives "E9B03304". Negative numbers, texts without
// digits and values up to 65535 give an empty key.
std::string SubsystemKey(const std::string& subsystemIdText) {
    // The id as controller discovery writes it: the decimal text of the
    // unsigned 32-bit PCI subsystem id with the subsystem vendor in the high
    // 16 bits and the subsystem device in the low 16 bits (the order of the
    // identification table and of the node address's subsystem field).
    // Leading blanks and one sign are skipped, digits are read up to the
    // first other character, a value past 32 bits is kept at the limit.
    std::string::size_type at = 0;
    while (at < subsystemIdText.size() &&
           (subsystemIdText[at] == ' ' || subsystemIdText[at] == '\t')) {
        ++at;
    }
    bool negative = false;
    if (at < subsystemIdText.size() && (subsystemIdText[at] == '+' || subsystemIdText[at] == '-')) {
        negative = subsystemIdText[at] == '-';
        ++at;
    }
    uint64_t value = 0;
    for (; at < subsystemIdText.size() && subsystemIdText[at] >= '0' && subsystemIdText[at] <= '9';
         ++at) {
        value = value * 10 + static_cast<uint64_t>(subsystemIdText[at] - '0');
        // Clamping inside the loop, not after it, keeps the next step below 2^36, so a text of any
        // length cannot wrap the 64-bit value round to a small, plausible id. Once at the limit,
        // further digits leave it there and the key is "FFFFFFFF".
        if (value > 0xFFFFFFFFull) {
            value = 0xFFFFFFFFull;
        }
    }
    // Zero falls under the vendor test below, so a negative id ends as an empty key instead of
    // wrapping to a large unsigned one.
    if (negative) {
        value = 0;
    }
    // No subsystem vendor: no key (the hexadecimal text would have fewer
    // than five digits).
    if (value <= 0xFFFFull) {
        return std::string();
    }
    // Vendor first, then device, four upper-case hexadecimal digits each: the
    // key a package tag is compared with (a tag "E9B0" matches every board of
    // subsystem vendor E9B0, a tag "E9B03304" one board).
    char hex[16];
    // The shift and the mask hold each half to 16 bits, so the output is exactly eight digits and
    // the terminator, well within the buffer.
    std::snprintf(hex, sizeof(hex), "%04X%04X", static_cast<unsigned>(value >> 16),
                  static_cast<unsigned>(value & 0xFFFFu));
    return hex;
}

// ---------------------------------------------------------- ROM image

int32_t ReadRomImage(const std::string& path, std::vector<uint8_t>& buffer) {
    ComponentLog& log = Log();
    // Binary mode keeps the bytes as they are on disk; on Windows, text mode would translate line
    // ends and the count read would no longer equal the file's size.
    std::FILE* file = Platform::Crt::FileOpen(path, "rb");
    if (file == nullptr) {
        PrintToVerboseLog(log, "Error: [%s] ROM image file \"%s\" could not be opened\n",
                          std::strerror(errno), path.c_str());
        return EngineResult::ConfigurationError;
    }
    // From here on, failures are stored in result instead of returned, so every path after a
    // successful open reaches the single FileClose at the end.
    int32_t result = EngineResult::Success;
    uint64_t length = 0;
    if (!Platform::Crt::FileSize(file, length)) {
        PrintToVerboseLog(log, "Error: [%s] ROM image file \"%s\" could not be accessed\n",
                          std::strerror(errno), path.c_str());
        result = EngineResult::ConfigurationError;
    } else {
        const size_t size = static_cast<size_t>(length);
        PrintToVerboseLog(log, "ROM is %u bytes\n", static_cast<unsigned>(size));
        buffer.assign(size, 0);
        // An empty file skips the read, since data() of an empty vector may be null. Zero bytes
        // read then equals the size, and the result is Success with an empty buffer.
        size_t read = size == 0 ? 0 : Platform::Crt::FileRead(buffer.data(), 1, size, file);
        if (read == size) {
            PrintToVerboseLog(log, "ROM Image %d bytes read from disk\n", static_cast<int>(read));
        } else if (std::ferror(file)) {
            PrintToVerboseLog(log, "Cannot read ROM image %s: %s\n", path.c_str(),
                              std::strerror(errno));
            result = EngineResult::ConfigurationError;
        } else {
            // No stream error, yet fewer bytes than the size promised, for example 4000 of 4096.
            // The buffer keeps its full size with zeros after the part that was read, so a caller
            // must go by the result and not by the buffer's length.
            PrintToVerboseLog(log, "Cannot read ROM image %s: (%d bytes read): %s\n", path.c_str(),
                              static_cast<int>(read), std::strerror(errno));
            result = EngineResult::ConfigurationError;
        }
    }
    Platform::Crt::FileClose(file);
    return result;
}

// ------------------------------------------------------ controller flash

int32_t FlashArray(const Common::shared_ptr<Core::Device>& controller, const std::string& model) {
    ComponentLog& log = Log();
    // Group 0 of the discovery records is keyed by controller model, group 1 by cache module tag.
    // A model without a record has nothing to flash, which counts as Success.
    const DiscoveryInfo::Record* record = GetDiscoveryInfo().getDevInfo(0, model);
    if (record == nullptr) {
        PrintToVerboseLog(log, "FlashArray: Unsupported device\n");
        return EngineResult::Success;
    }
    if (NoticeInterrupt()) {
        // No new flash starts once the run was interrupted; the walk goes on
        // without flashing, naming what is left.
        ReportLeftByInterrupt(model);
        return EngineResult::Success;
    }
    // A forced error ends the attempt before the image is read or the device is asked for
    // anything, while still leaving a failed outcome and a reported code.
    if (gblForcedError != 0) {
        PrintToVerboseLog(log, "######## BOGUS ERROR STATE TRIGGERED  #############\n");
        PrintToVerboseLog(log, "### requested failure was 0x%08x #############\n",
                          static_cast<unsigned>(gblForcedError));
        Outcome::ControllerFailed("error testing mode");
        ReportFailureCode(gblForcedError);
        return EngineResult::ConfigurationError;
    }
    PrintToVerboseLog(log, "FlashArray: fw file name: %s\n", record->payload.c_str());
    std::vector<uint8_t> image;
    if (ReadRomImage(record->payload, image) != EngineResult::Success) {
        PrintToVerboseLog(log, "Error: Firmware Info/Image read error for %s\n", model.c_str());
        Outcome::ControllerFailed("its image could not be read");
        return EngineResult::ConfigurationError;
    }
    Common::shared_ptr<Core::DeviceOperation> operation =
        controller->GetOperation(OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE);
    // NotOffered is kept apart from ConfigurationError: here the image was read, but the
    // controller doesn't provide the flash operation.
    if (!operation) {
        PrintToVerboseLog(log,
                          "Device refused OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE...\n");
        Outcome::ControllerOffersNoFlash();
        return EngineResult::NotOffered;
    }
    if (gblPukaSupport) {
        PrintToVerboseLog(log, "gblisZeroDownTimeEnabled Supported\n");
        Common::shared_ptr<Core::Capability> capability = operation->CreateCapability(controller);
        Common::shared_ptr<Core::Capability> puka;
        if (capability) {
            CapabilityInstanceFinder finder(capability);
            // Looks among the capability's instances for one whose attribute name is PUKA, that
            // is, whether this operation accepts the argument at all.
            finder.AddAttribute(Attribute(ATTR_NAME_ATTRIBUTE_NAME, Core::AttributeValue("ATTR_NAME_PUKA")));
            puka = finder.FindFirst();
        }
        if (puka) {
            PrintToVerboseLog(log, "Puka Supported\n");
            AddTextArgument(*operation, ATTR_NAME_PUKA, ATTR_VALUE_PUKA_ENABLE);
        } else if (model == "LM7710s") {
            // This model gets the argument even when its capability doesn't list it; other models
            // go without and are flashed all the same.
            AddTextArgument(*operation, ATTR_NAME_PUKA, ATTR_VALUE_PUKA_ENABLE);
        } else {
            PrintToVerboseLog(log, "Puka not supported\n");
        }
    }
    // The operation receives the buffer as a number written out in text and holds no reference to
    // the vector. The image must therefore be neither resized nor destroyed between this line and
    // the return of Perform.
    std::string address = AddressText(image.data());
    PrintToVerboseLog(log, "Setting buffer address to %s for %p\n", address.c_str(),
                      static_cast<void*>(image.data()));
    AddTextArgument(*operation, ATTR_NAME_BUFFER_ADDRESS, address);
    std::string size = std::to_string(static_cast<unsigned long long>(image.size()));
    PrintToVerboseLog(log, "Setting buffer size to %s\n", size.c_str());
    AddTextArgument(*operation, ATTR_NAME_BUFFER_SIZE, size);
    PrintToVerboseLog(log, "Requesting array flash.\n");
    // Recorded before Perform, so the outcome shows that a flash was requested even if the call
    // doesn't come back normally.
    Outcome::ControllerFlashRequested();
    Core::OperationReturn result = controller->Perform(operation);
    PrintToVerboseLog(log, "Flash complete.\n");
    int32_t code = ReportOperationResult(result, "array flash");
    // Affects the log alone; the returned code comes from the flash result above.
    if (!controller->HasOperation(OPERATION_READ_BMIC_COMMAND)) {
        PrintToVerboseLog(log, "OPERATION_READ_BMIC_COMMAND not available");
    }
    PrintToVerboseLog(log, "Operation return code:%d\n\n", code);
    if (code == EngineResult::Success) {
        ++gblFlashed;
    }
    return code;
}

// ------------------------------------------------------ controller check

int32_t CheckArray(const Common::shared_ptr<Core::Device>& controller) {
    ComponentLog& log = Log();
    PrintToVerboseLog(log, "CheckArray\n");
    // Zoning by itself is just logged. The controller is skipped, along with its drives and
    // enclosures, when gblZoneCheck is set too.
    if (Text(controller, ATTR_NAME_ZONING_ENABLED) == ATTR_VALUE_ZONING_ENABLED_TRUE) {
        PrintToVerboseLog(log, "Controller has zoning enabled...\n");
        if (gblZoneCheck) {
            return EngineResult::Success;
        }
    }
    // Without a unique id the controller is left out before it is mapped or counted, and this
    // isn't treated as an error.
    if (!controller->HasAttribute(ATTR_NAME_UNIQUE_ID)) {
        PrintToVerboseLog(log, "  No Unique ID\n");
        return EngineResult::Success;
    }
    const std::string firmware = Text(controller, ATTR_NAME_FIRMWARE_VERSION);
    const std::string subsystemId = Text(controller, ATTR_NAME_SUBSYSTEM_ID);
    const std::string serial = Text(controller, ATTR_NAME_CONTROLLER_SERIAL_NUMBER);
    const std::string name = Text(controller, ATTR_NAME_CONTROLLER_NAME);
    const std::string marketing = GetAttributeOrDefault(*controller, ATTR_NAME_MARKETING_NAME, "NA");
    // Two steps: the attribute text is first stripped to a plain name, then looked up in the model
    // rows. The result is the key for the discovery record, so a change to either step changes
    // which firmware is chosen.
    const std::string model = ControllerModel(StorageSystemName(name));
    PrintToVerboseLog(log, "mapped Controller %s\n", model.c_str());
    Outcome::ControllerMapped(model, Text(controller, ATTR_NAME_SLOT), Text(controller, ATTR_NAME_UNIQUE_ID));

    // When the subsystem key doesn't apply, the controller's own firmware is passed over, but its
    // cache module or its drives and enclosures are still handled below.
    if (IsFirmwareApplicable(SubsystemKey(subsystemId))) {
        const DiscoveryInfo::Record* record = GetDiscoveryInfo().getDevInfo(0, model);
        if (record == nullptr) {
            // Ends the whole check, not just the firmware part: cache module, drives and
            // enclosures of this controller aren't visited.
            PrintToVerboseLog(log, "CheckArray: Unsupported device\n");
            return EngineResult::Success;
        }
        ++gblFound;
        // A missing version stops a run that merely looks; a flashing run goes on, so a controller
        // that reports no version can still be flashed.
        if (!gblFlashing && !controller->HasAttribute(ATTR_NAME_FIRMWARE_VERSION)) {
            PrintToVerboseLog(log, "Controller does not have a firmware version.");
            return EngineResult::Success;
        }
        const float configured = ParseVersionNumber(record->version);
        const float current = ParseVersionNumber(firmware);
        PrintToVerboseLog(log, "Unit has %s vs %0.2f\n", firmware.c_str(),
                          static_cast<double>(configured));
        Outcome::ControllerRevisions(firmware, Common::FormatText(32, "%0.2f", static_cast<double>(configured)));
        int32_t action;
        // With 3.10 configured, a unit at 3.00 is an upgrade, one at 3.10 a refresh and one at
        // 3.20 a downgrade. This sets the counters and the reported action but doesn't gate the
        // flash: with gblFlashing set, FlashArray is called in all three cases.
        if (VersionLess(current, configured)) {
            PrintToVerboseLog(log, "Unit Requires Flashing.\n");
            ++gblUpgrades;
            action = DEVICE_ACTION_UPGRADE;
        } else if (VersionsEqual(current, configured)) {
            PrintToVerboseLog(log, "ROM is up to date.\n");
            ++gblRefresh;
            action = DEVICE_ACTION_SAME;
        } else {
            PrintToVerboseLog(log, "ROM is up to date.\n");
            ++gblDowngrades;
            action = DEVICE_ACTION_DOWNGRADE;
        }
        // The entry is added as unclassified and then given the action worked out above, addressed
        // by model. Once the discovery output has been written, nothing more is added.
        if (gblDiscovery && !gblDiscoveryWritten) {
            const std::string slot = Text(controller, ATTR_NAME_SLOT);
            addToDeviceCollection("ARRAY CONTROLLER", model, marketing, model, firmware, 0, slot,
                                  serial, DEVICE_ACTION_UNCLASSIFIED);
            SetDeviceAction(model, action);
            PrintToLog(log, "Printing the ARRAY CONTROLLER Information\n");
        }
        if (gblFlashing) {
            int32_t flashed = FlashArray(controller, model);
            // An N417 ends here whatever the flash returned; other models end here on failure.
            // FlashArray also returns Success when an interrupt held the flash back, so the walk
            // then goes on to the parts below.
            if (model == "N417" || flashed != EngineResult::Success) {
                return flashed;
            }
        }
    }

    // A record for "FBWC" turns the rest of the check over to cache modules: the two cache module
    // models are checked, other models finish at once, and neither drives nor enclosures are
    // visited.
    if (GetDiscoveryInfo().getDevInfo(1, "FBWC") != nullptr) {
        if (IsCacheModuleModel(model)) {
            return checkArrayForFBWC(controller, "FBWC");
        }
        return EngineResult::Success;
    }
    CheckArrayDrives(controller, model);
    return processEnclosures(controller);
}

// An adapter's own firmware is neither compared nor flashed here; it serves as the way to the
// enclosures behind it.
int32_t CheckHBA(const Common::shared_ptr<Core::Device>& adapter) {
    PrintToVerboseLog(Log(), "CheckHBA\n");
    return processEnclosures(adapter);
}

// Works out what CheckArray would have needed from this controller, using the same applicability,
// record and model tests, and reports that as unread. A Q510x with both records gives "firmware
// version, cache module revision". Nothing is compared, flashed or added to gblFound.
int32_t CheckFailedArray(const Common::shared_ptr<Core::Device>& controller) {
    ComponentLog& log = Log();
    const std::string model =
        ControllerModel(StorageSystemName(Text(controller, ATTR_NAME_CONTROLLER_NAME)));
    std::string unread;
    if (IsFirmwareApplicable(SubsystemKey(Text(controller, ATTR_NAME_SUBSYSTEM_ID))) &&
        GetDiscoveryInfo().getDevInfo(0, model) != nullptr) {
        unread = "firmware version";
    }
    if (IsCacheModuleModel(model) && GetDiscoveryInfo().getDevInfo(1, "FBWC") != nullptr) {
        unread += std::string(unread.empty() ? "" : ", ") + "cache module revision";
    }
    // The discovery records hold nothing for this controller, so its failed state costs the run
    // nothing: no message and no failed step.
    if (unread.empty()) {
        return EngineResult::Success;
    }
    PrintToLog(log, "Controller %s (slot %s, %s) failed, status %s, could not read: %s\n",
               GetAttributeOrDefault(*controller, ATTR_NAME_MARKETING_NAME, "NA").c_str(),
               Text(controller, ATTR_NAME_SLOT).c_str(), model.c_str(),
               Text(controller, ATTR_NAME_STATUS).c_str(), unread.c_str());
    Outcome::ControllerFailedStatus(Text(controller, ATTR_NAME_SLOT), model, Text(controller, ATTR_NAME_STATUS),
                                    unread);
    // One failed step per controller, even when both items are unread.
    CountFailedStep();
    return EngineResult::Failure;
}

// ---------------------------------------------------------- cache module

int32_t OperationProbe(const Common::shared_ptr<Core::Device>& device,
                       const std::string& operationName) {
    ComponentLog& log = Log();
    Common::shared_ptr<Core::DeviceOperation> operation = device->GetOperation(operationName);
    if (!operation) {
        PrintToVerboseLog(log, "Device refused %s...\n", operationName.c_str());
        return EngineResult::Failure;
    }
    PrintToVerboseLog(log, "Requesting controller information...\n");
    Core::OperationReturn result = device->Perform(operation);
    // A failed Perform changes just the log line. The return value tells whether the device offers
    // the operation, not whether it succeeded, and checkArrayForFBWC relies on that meaning.
    if (result.IsSuccess()) {
        PrintToVerboseLog(log, "%s successful\n", operationName.c_str());
    } else {
        PrintToVerboseLog(log, "%s failed\n", operationName.c_str());
    }
    return EngineResult::Success;
}

// Unlike FlashArray, this asks for the operation first, so a controller that doesn't offer it
// returns NotOffered before any record or image is looked up. The tag is the key in group 1 of the
// discovery records. The installed revision is logged and recorded here; the decision whether to
// flash was already made by checkArrayForFBWC.
int32_t FlashPIC(const Common::shared_ptr<Core::Device>& controller, const std::string& tag) {
    ComponentLog& log = Log();
    PrintToVerboseLog(log, "Start: flashPIC");
    Common::shared_ptr<Core::DeviceOperation> operation =
        controller->GetOperation(OPERATION_WRITE_FLASH_FBWC);
    if (!operation) {
        PrintToVerboseLog(log, "Device refused OPERATION_WRITE_FLASH_FBWC");
        return EngineResult::NotOffered;
    }
    if (controller->HasAttribute(ATTR_NAME_CACHE_AUTO_REVISION)) {
        const float revision = ParseVersionNumber(Text(controller, ATTR_NAME_CACHE_AUTO_REVISION));
        PrintToVerboseLog(log, "FBWC Version : %f  \n", static_cast<double>(revision));
        Outcome::CacheModuleRevision(Common::FormatText(32, "%0.2f", static_cast<double>(revision)));
    }
    PrintToVerboseLog(log, "FlashPIC: Starts. Tag: %s\n", tag.c_str());
    const DiscoveryInfo::Record* record = GetDiscoveryInfo().getDevInfo(1, tag);
    if (record == nullptr) {
        PrintToVerboseLog(log, "FlashPIC Unsupported device: %s\n", tag.c_str());
        return EngineResult::Success;
    }
    // Placed after the record lookup, so a module is named as left over when there was firmware
    // for it, and before the image is read, so no new flash starts.
    if (NoticeInterrupt()) {
        ReportLeftByInterrupt(tag);
        return EngineResult::Success;
    }
    PrintToVerboseLog(log, "FlashPIC: fw file name: %s\n", record->payload.c_str());
    std::vector<uint8_t> image;
    size_t size = 0;
    if (!ReadWholeImage(record->payload, image, size)) {
        PrintToVerboseLog(log, "FlashPIC: Firmware Info/Image not found for FBWC\n");
        Outcome::CacheModuleFailed("its image could not be read");
        CountFailedStep(); // as for an enclosure processor's image
        return EngineResult::NoDeviceFound;
    }
    PrintToVerboseLog(log, "Preparing to flash devices on the FBWC pic...\n");
    // As in FlashArray, the operation gets a bare address, so the image has to stay untouched
    // until Perform has returned.
    AddTextArgument(*operation, ATTR_NAME_BUFFER_ADDRESS, AddressText(image.data()));
    PrintToVerboseLog(log, "Setting buffer size to %u\n", static_cast<unsigned>(size));
    AddTextArgument(*operation, ATTR_NAME_BUFFER_SIZE, std::to_string(static_cast<unsigned>(size)));
    PrintToVerboseLog(log, "Requesting FBWC PIC flash.\n");
    Outcome::CacheModuleFlashRequested();
    Core::OperationReturn result = controller->Perform(operation);
    PrintToVerboseLog(log, "Flash complete.\n");
    int32_t code = ReportOperationResult(result, "FBWC PIC flash");
    PrintToVerboseLog(log, "Operation return code:%d\n\n", code);
    if (code == EngineResult::Success) {
        ++gblFlashed;
    }
    PrintToVerboseLog(log, "End: flashPIC");
    return code;
}

// Uses the offer of the flash operation as the sign that a cache module is present, then compares
// its revision with the record and flashes when that is called for. CheckArray calls it after
// finding the "FBWC" record itself, so the ConfigurationError for a missing record doesn't arise
// on that path.
int32_t checkArrayForFBWC(const Common::shared_ptr<Core::Device>& controller,
                          const std::string& name) {
    ComponentLog& log = Log();
    PrintToVerboseLog(log, "Inside checkArrayForFBWC\n");
    const DiscoveryInfo::Record* record = GetDiscoveryInfo().getDevInfo(1, name);
    Outcome::CacheModuleCheckBegins(record != nullptr ? TwoDecimals(record->version) : std::string());
    if (record == nullptr) {
        return EngineResult::ConfigurationError;
    }
    if (OperationProbe(controller, OPERATION_WRITE_FLASH_FBWC) != EngineResult::Success) {
        // Nothing to do only for a controller whose information was read
        // whole and says it has no cache module; one that could not be read
        // (a failed command, a status other than OK) leaves the module
        // unknown, a failed step.
        const std::string unread = UnreadCommands(controller);
        const std::string status = Text(controller, ATTR_NAME_STATUS);
        // Both conditions are needed: a status of OK with a failed command, or no failed command
        // with another status, still leaves open whether a module exists.
        if (unread.empty() && status == ATTR_VALUE_STATUS_OK) {
            return EngineResult::Success;
        }
        PrintToLog(log, "Cache module of %s not checked, controller status %s, could not read: %s\n",
                   GetAttributeOrDefault(*controller, ATTR_NAME_MARKETING_NAME, "NA").c_str(),
                   status.empty() ? "unknown" : status.c_str(),
                   unread.empty() ? "controller status" : unread.c_str());
        Outcome::CacheModuleNotChecked(GetAttributeOrDefault(*controller, ATTR_NAME_MARKETING_NAME, "NA"),
                                       "controller status " + (status.empty() ? std::string("unknown") : status) +
                                           ", could not read: " +
                                           (unread.empty() ? std::string("controller status") : unread));
        // The failure reaches the run through this count, because the function itself returns
        // Success.
        CountFailedStep();
        return EngineResult::Success;
    }
    ++gblFound;
    const float configured = ParseVersionNumber(record->version);
    std::string revision;
    // Stays at zero when the controller gives no revision, so the module compares as 0.00 and a
    // configured 2.10, for instance, makes it an upgrade.
    float current = 0.0f;
    if (controller->HasAttribute(ATTR_NAME_CACHE_AUTO_REVISION)) {
        revision = Text(controller, ATTR_NAME_CACHE_AUTO_REVISION);
        current = ParseVersionNumber(revision);
        PrintToVerboseLog(log, "FBWC Version : %f  \n", static_cast<double>(current));
        Outcome::CacheModuleRevision(Common::FormatText(32, "%0.2f", static_cast<double>(current)));
    }
    bool flash;
    int32_t action;
    if (VersionLess(current, configured)) {
        PrintToVerboseLog(log, "Unit requires firmware update.\n");
        ++gblUpgrades;
        action = DEVICE_ACTION_UPGRADE;
        flash = true;
    } else {
        PrintToVerboseLog(log, "The firmware is up to date.\n");
        // A module that is equal or newer is flashed just when forcing is on, whereas CheckArray
        // hands a controller to FlashArray whatever the comparison says.
        flash = gblForceFlashing != 0;
        if (VersionsEqual(current, configured)) {
            ++gblRefresh;
            action = DEVICE_ACTION_SAME;
        } else {
            ++gblDowngrades;
            action = DEVICE_ACTION_DOWNGRADE;
        }
    }
    if (gblDiscovery && !gblDiscoveryWritten) {
        addToDeviceCollection("FWBC", "FBWC", "FBWC", "FBWC", revision, 1, "", "",
                              DEVICE_ACTION_UNCLASSIFIED);
        SetDeviceAction("FBWC", action);
    }
    // Both are needed: flash says the module should get the image, gblFlashing that this run may
    // write at all. A plain discovery run stops after counting and reporting.
    if (gblFlashing && flash) {
        int32_t flashed = FlashPIC(controller, "FBWC");
        if (flashed != EngineResult::Success) {
            return flashed;
        }
    }
    return EngineResult::Success;
}

// ----------------------------------------------------------------- drives

int32_t CheckDrive(const Common::shared_ptr<Core::Device>& drive) {
    PrintDeviceAttributes(*drive);
    Text(drive, ATTR_NAME_SERIAL_NUMBER);
    Text(drive, ATTR_NAME_DRIVE_MODEL);
    Text(drive, ATTR_NAME_CARRIER_APPLICATION_VERSION);
    const std::string interface = Text(drive, ATTR_NAME_INTERFACE);
    // A substring test, so any interface text that contains "SSD" counts, whatever else it names.
    return interface.find("SSD") != std::string::npos ? 1 : 0;
}

void CheckArrayDrives(const Common::shared_ptr<Core::Device>& controller, const std::string&) {
    ComponentLog& log = Log();
    const std::string serial = Text(controller, ATTR_NAME_CONTROLLER_SERIAL_NUMBER);
    PrintToVerboseLog(log, "   Finding Harddrives\n");
    // Covers the physical drives found under this controller; with none, the loop is skipped and
    // both counts are handed on as zero.
    Common::list<Common::shared_ptr<Core::Device>> drives =
        DevicesOfType(controller, ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    PrintToVerboseLog(log, "   Found %d Harddrives\n", static_cast<int>(drives.Size()));
    int32_t solidState = 0;
    for (auto it = drives.Begin(); it != drives.End(); ++it) {
        PrintDeviceAttributes(**it);
        solidState += CheckDrive(*it);
    }
    // Hands over the solid state count first, then the total, under the controller's serial
    // number: eight drives of which three are solid state give 3 and 8.
    MarkDriveCounts(solidState, static_cast<int32_t>(drives.Size()), serial);
}
