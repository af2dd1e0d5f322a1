/*
 * Turns an identify reply, the feature pages and a run of later senses into the attributes of an
 * array controller. The visit copies the replies into buffers of its own, splits off the bottom-up
 * pass and gives a controller of a known family to ReadKnownFamily, which shares those buffers
 * among the readers and workers. Some steps also depend on attributes, such as the controller mode
 * and the family-id support, so the order of the calls matters. One result gates the later senses
 * and at the end decides on the communication-error state.
 */
#include "operations/controllers/info/read_array_controller_info.h"

#include "bmic/bmic_command.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/named_commands.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/enumeration/reenumerate_context.h"
#include "foundation/conversions.h"
#include "operations/controllers/info/controller_info_inputs.h"
#include "operations/controllers/info/controller_info_readers.h"
#include "operations/controllers/info/controller_info_workers.h"
#include "operations/controllers/marketing_name.h"
#include "schema/array_controller.h"
#include "schema/operation_table.h"
#include "sysmod/identification/capability_flags.h"
#include "sysmod/identification/controller_identification.h"

#include <algorithm>
#include <cstring>

namespace Operations {

namespace {

namespace I = Dictionary::Fields::IDENTIFY_CONTROLLER;
namespace E = Dictionary::Fields::SENSE_EXPANSION_ABILITY;
namespace S = Dictionary::Fields::SUBSYSTEM_PARAMETERS;
using namespace ControllerInfo;

// Whether the expansion-ability sense is sent (no attribute of its own);
// with feature pages only the record counts, whatever bit 22 says.
const FeatureBit EXPANSION_ABILITY = {nullptr, 4, 1, 0, 0, LegacyFlags::YetMore, 22};

// The pass mask, name and kind all come from this one table row, so the constructor, GetName and
// GetKind cannot disagree.
const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadArrayControllerInfo;
}

struct NameSetRow {
    ControllerNameSet set;
    const char* name;
};

// Each VASK_NAME_SET line of the .def file becomes one row, so adding a name to a set needs a line
// there and no code. A set name must also exist as an enumerator of ControllerNameSet, or the row
// does not compile.
const NameSetRow NAME_SET_ROWS[] = {
#define VASK_NAME_SET(set, name) {ControllerNameSet::set, name},
#include "operations/controllers/info/controller_name_sets.def"
#undef VASK_NAME_SET
};

// Copies a reply into a buffer of the frame, bounded by both.
template <class Record>
void CopyReply(const Common::copy_ptr<Record>& from, Common::copy_ptr<Record>& to) {
    // The smaller size wins. A 512-byte reply copied to a 1024-byte buffer fills the first half
    // and leaves the rest as it was; the other way round, the copy stops at 512.
    std::memcpy(to.Bytes(), from.Bytes(),
                static_cast<std::size_t>(std::min<std::uint64_t>(from.ByteSize(), to.ByteSize())));
}

// An operation without a context counts as top-down and so gets the full read.
bool IsBottomUpPass(const Core::DeviceOperation& operation) {
    Common::shared_ptr<ReenumerateContext> context = operation.GetContext();
    return context && context->IsBottomUpPhase();
}

// The expansion-ability sense and what it tells: records nothing.
void ReadExpansionAbility(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePages& pages, bool pagesSupported) {
    // When the sense is not offered, or fails below, the function returns without setting
    // anything. The failure does not reach the result of the read.
    if (!FeatureBitValue(EXPANSION_ABILITY, identify, pages, pagesSupported)) {
        return;
    }
    SenseControllerCommand<SenseExpansionAbilityTrait> sense;
    if (!SendBmicCommand(sense, controller)) {
        return;
    }
    // One word carries the four migration and expansion bits and, at bit 5, the transformation
    // flag. With 0x25 the flag is 1, volume expansion and RAID migration are true, and stripe
    // migration and volume extension are false.
    std::uint32_t flags = FieldOf(sense.GetBuffer(), E::dwSupportFlags);
    controller.SetPowerlessTransformationFlag(static_cast<std::uint8_t>(flags >> 5 & 1u));
    controller.SetExpansionMemorySize(FieldOf(sense.GetBuffer(), E::dwExpansionMemorySize));
    PublishBoolean(controller, ATTR_NAME_SENSE_SUPPORT_VOLUME_EXPANSION, (flags & 0x1u) != 0);
    PublishBoolean(controller, ATTR_NAME_SENSE_SUPPORT_STRIPE_MIGRATION, (flags & 0x2u) != 0);
    PublishBoolean(controller, ATTR_NAME_SENSE_SUPPORT_RAID_MIGRATION, (flags & 0x4u) != 0);
    PublishBoolean(controller, ATTR_NAME_SENSE_SUPPORT_VOLUME_EXTENSION, (flags & 0x8u) != 0);
}

// An HBA name counts only within its own family: a name from the BROVANT set under the PRAVEL
// family is still an array adapter. The unknown family is settled first, whatever the name.
std::string AdapterType(const std::string& family, const std::string& name) {
    if (family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN) {
        return ATTR_VALUE_ADAPTER_TYPE_GENERIC_ARRAY_CONTROLLER;
    }
    if ((family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT &&
         IsInControllerNameSet(ControllerNameSet::BROVANT_HBA, name)) ||
        (family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL &&
         IsInControllerNameSet(ControllerNameSet::PRAVEL_HBA, name))) {
        return ATTR_VALUE_ADAPTER_TYPE_TESSEL_HBA;
    }
    return ATTR_VALUE_ADAPTER_TYPE_TESSEL_ARRAY;
}

// The read of a controller of a known family, from the expansion sense to
// the last recorded sense; an early end has published its state.
void ReadKnownFamily(Schema::ArrayController& controller, Core::OperationReturn& result,
                     const IdentifyReply& identify, const FeaturePages& pages, bool pagesSupported,
                     bool arrayMode, const std::string& name, const std::string& family) {
    ReadExpansionAbility(controller, identify, pages, pagesSupported);

    if (IsInControllerNameSet(ControllerNameSet::ENCRYPTION_LOCKOUT, name)) {
        // The old value is removed first because the attribute is published only for a clear
        // status bit. Without the removal, a lockout from an earlier read would remain after the
        // bit was set.
        controller.RemoveAttribute(ATTR_NAME_ENCRYPTION_CONFIG_LOCKOUT);
        if ((FieldOf(identify, I::dwEncryptionStatus) & 1u) == 0) {
            PublishTextAttribute(controller, ATTR_NAME_ENCRYPTION_CONFIG_LOCKOUT,
                                 ATTR_VALUE_ENCRYPTION_CONFIG_LOCKOUT_TRUE);
        }
    }
    // This marks the controller as not OK but lets the read go on, unlike the unknown mode further
    // down.
    if ((EvenMoreFlags(identify) & 0x100u) != 0) {
        controller.PublishStatusNotOk(ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_ZMR_MODE);
    }
    PublishBoolean(controller, ATTR_NAME_PMS_RUNNING, (FieldOf(identify, I::wTaskFlags) & 0x0400u) != 0);

    ReadControllerModes(controller, identify, pages, pagesSupported);
    if (arrayMode) {
        ReadDisabledConfigStatus(controller, identify);
    }
    Platform::WORD logicalDrives = ConfiguredLogicalDriveCount(identify);
    // The mode is read back from its attribute, so this test has to follow ReadControllerModes.
    // The arrayMode argument does not serve here: the visit took it before the modes were read.
    // Leaving at this point keeps the result a success, so the visit does not add a communication
    // error to the state published here.
    if (controller.AttributeEquals(ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_UNKNOWN)) {
        controller.PublishStatusNotOk(ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_CONTROLLER_MODE);
        return;
    }
    // A failed version check also ends the read with the result unchanged, before any of the
    // recorded senses is sent.
    if (!CheckLogicalDriveConfigVersions(controller, logicalDrives)) {
        return;
    }

    ReadFirmwareFamilyFeatures(controller, identify, pages, pagesSupported);
    ReadFeatureSupport(controller, identify, pages, pagesSupported);
    ReadMinimumStripSizes(controller, identify);

    if (controller.IsAttributeTrue(ATTR_NAME_FAMILY_ID_SUPPORTED)) {
        // The 32 bytes of the field may fill the array without a terminator, so its size goes
        // along to the text copy.
        char familyId[32] = {};
        Dictionary::ReadReceivedBytes(identify.Bytes(), static_cast<std::size_t>(identify.ByteSize()),
                                      I::sFamilyID.offset, sizeof(familyId), familyId);
        PublishIfNotEmpty(controller, ATTR_NAME_FAMILY_ID,
                          Common::CopyBoundedText(familyId, sizeof(familyId)));
    }

    // Declared outside the sense's block because the cache and parameter readers need it later.
    // They run only while the result is a success, which means the subsystem sense has filled it
    // by then.
    SubsystemReply subsystem;
    if (result.IsSuccess()) {
        SenseControllerCommand<SenseSubsystemInformationTrait> sense;
        if (ExecuteAndRecordCommand(sense, controller, result) && result.IsSuccess()) {
            CopyReply(sense.GetBuffer(), subsystem);
            ReadSubsystemInformation(controller, subsystem);
            // The power figure is taken only when the identify reply shows that the extra
            // controller flags are present.
            if (ExtraControllerFlagsPresent(identify)) {
                PublishTextAttribute(controller, ATTR_NAME_CONTROLLER_CURRENT_POWER_MW,
                                     Common::NumberToString<unsigned int>(
                                         FieldOf(subsystem, S::dwCurrentControllerPowermW)));
            }
        }
    }
    // From here on each sense is sent only if those before it succeeded; the first failure stays
    // in the result, and what was already published remains.
    if (result.IsSuccess()) {
        SenseControllerCommand<SenseControllerCacheConfigStatusTrait> sense;
        if (ExecuteAndRecordCommand(sense, controller, result) && result.IsSuccess()) {
            const CacheReply& cache = sense.GetBuffer();
            PublishBoolean(controller, ATTR_NAME_CACHE_OPERATIONS_SUPPORTED,
                           CacheOperationsSupported(identify, cache, pages, pagesSupported));
            ReadCacheStatus(controller, cache, identify, subsystem, pages, pagesSupported);
            ReadBackupPowerStatus(controller, cache);
        }
    }
    if (result.IsSuccess()) {
        SenseControllerCommand<SenseControllerParametersTrait> sense;
        if (ExecuteAndRecordCommand(sense, controller, result) && result.IsSuccess()) {
            ReadControllerParameters(controller, identify, sense.GetBuffer(), subsystem,
                                     std::string(), pages, pagesSupported);
        }
    }
    // Surface analysis and the MNP delay are read in array mode only. Leaving here keeps any
    // failure recorded so far.
    if (!arrayMode) {
        return;
    }
    if (result.IsSuccess()) {
        SenseControllerCommand<SenseSurfaceStatusTrait> sense;
        if (ExecuteAndRecordCommand(sense, controller, result) && result.IsSuccess()) {
            ReadSurfaceAnalysis(controller, identify, sense.GetBuffer());
        }
    }
    // For this one family the sense is left out, which does not count as a failure.
    if (result.IsSuccess() && family != ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM) {
        SenseControllerCommand<SenseMNPStatusTrait> sense;
        if (ExecuteAndRecordCommand(sense, controller, result) && result.IsSuccess()) {
            ReadMNPDelay(controller, identify, sense.GetBuffer());
        }
    }
}

} // namespace

// Compares the whole name, case included, so a prefix or a different spelling is not a member. A
// name may belong to several sets through several rows.
bool IsInControllerNameSet(ControllerNameSet set, const std::string& name) {
    for (const NameSetRow& row : NAME_SET_ROWS) {
        if (row.set == set && name == row.name) {
            return true;
        }
    }
    return false;
}

ReadArrayControllerInfo::ReadArrayControllerInfo() : Core::DeviceOperation(Row().passMask) {}

ReadArrayControllerInfo::~ReadArrayControllerInfo() = default;

std::string ReadArrayControllerInfo::GetName() const {
    return Row().name;
}

int32_t ReadArrayControllerInfo::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadArrayControllerInfo::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);

    // The identify reply is zero-filled before the send and used whatever
    // its outcome; the failure is kept apart until the pass is known.
    Core::OperationReturn identifyResult(ATTR_VALUE_STATUS_SUCCESS);
    SenseControllerCommand<IdentifyControllerTrait> identifySense;
    bool identified = ExecuteAndRecordCommand(identifySense, controller, identifyResult);
    IdentifyReply identify;
    CopyReply(identifySense.GetBuffer(), identify);
    bool arrayMode = controller.IsArrayModeActive();
    // The identify reply tells whether feature pages can be asked for, so it has to be copied
    // before this call.
    bool pagesSupported = FeaturePagesSupported(identify);
    FeaturePages pages;
    if (pagesSupported) {
        GetSenseFeaturePages sense(0xFFFF0000u);
        // A failed page sense is not recorded. The pages then stay as constructed while
        // pagesSupported remains true, so the readers still take the feature-page branch and do
        // not turn to the identify bits.
        if (SendBmicCommand(sense, controller)) {
            CopyReply(sense.GetBuffer(), pages);
        }
    }

    // The bottom-up pass ends here with a success even if the identify failed, and leaves the
    // status and state attributes alone.
    if (IsBottomUpPass(*this)) {
        if (arrayMode) {
            ReadDriveCounts(controller);
        }
        return result;
    }

    // Both settings must allow it before the bus is scanned again.
    if (Interface::SysMod::GetAllowBusScans() && Interface::SysMod::GetAllowDiscoveryBusScans()) {
        controller.RescanBus();
    }
    // Status and state are reset before the first check, so what remains afterwards comes from
    // this read. A check moved above these lines would lose its finding.
    PublishTextAttribute(controller, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
    controller.RemoveAttribute(ATTR_NAME_CONTROLLER_STATE);

    std::string name = controller.GetAttributeText(ATTR_NAME_CONTROLLER_NAME);
    std::string family = Interface::SysMod::LookupControllerFirmwareFamily(name);
    PublishTextAttribute(controller, ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, family);
    PublishTextAttribute(controller, ATTR_NAME_CONTROLLER_OEM_ID,
                         Interface::SysMod::LookupControllerOemId(name));
    PublishTextAttribute(controller, ATTR_NAME_ADAPTER_TYPE, AdapterType(family, name));

    std::string firmware = controller.GetAttributeText(ATTR_NAME_FIRMWARE_VERSION);
    // The version is compared as text, so only exactly 2.04 matches. Neither of the two states
    // ends the read.
    if (IsInControllerNameSet(ControllerNameSet::FIRMWARE_UPGRADE, name) && firmware == "2.04") {
        controller.PublishStatusNotOk(ATTR_VALUE_CONTROLLER_STATE_SOLVANTIS_204_FIRMWARE_NEEDS_UPGRADE);
    } else if (name == ATTR_VALUE_CONTROLLER_NAME_GENERIC) {
        controller.PublishStatusNotOk(ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_RECOGNIZED);
    }
    // Runs for an unknown family and after a failed identify too. It keeps its own result, so a
    // failure there does not cause the communication-error state.
    ReadI2CAndMCTPInfo(controller);

    if (!identified) {
        // Reading on a reply that never came would report a healthy
        // controller: the failure ends the read.
        result = identifyResult;
    } else if (family != ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN) {
        // A good identify with an unknown family skips this call, and the visit still returns a
        // success.
        ReadKnownFamily(controller, result, identify, pages, pagesSupported, arrayMode, name, family);
    }

    PublishIfNotEmpty(controller, ATTR_NAME_MARKETING_NAME, LookupMarketingName(controller));
    // Comes after all senses, so a failure in the last of them is reported as well, even though
    // attributes from the earlier ones have been published.
    if (!result.IsSuccess()) {
        controller.PublishStatusNotOk(ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR);
    }
    return result;
}

} // namespace Operations
