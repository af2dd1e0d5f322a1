// The controller command table: one trait per command (49), each naming the
// opcode, the structure its buffer holds (a packed record of the structure
// dictionary), the buffer size, the sense form and the fixed block values
// (see bmic/command_templates.h). Rows sharing an opcode share one learned
// reply size on a controller (0x1E, 0x80, 0xC1); the set rows of 0x6C never
// use it.
#pragma once

#include "bmic/command_sends.h"
#include "bmic/command_templates.h"
#include "dictionary/records.h"
#include "platform/types.h"

// LogicalDriveCommand splits the drive number over the block: drive 300 (0x012C) puts 0x2C in byte
// 1 and 0x01 in byte 9. With no total-length offset this row skips the probe however many drives
// the controller has.
struct IdentifyLogicalDriveTrait : BmicTraitDefaults {
    typedef Dictionary::IDENTIFY_LOGICAL_DRIVE Structure;
    static constexpr Platform::BYTE Opcode = 0x10;
    // Must equal the structure's size, or the static_assert in BufferedBmicCommand stops the
    // build. It is also the default reply size recorded on a first sense.
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LogicalDrive;
};

struct IdentifyControllerTrait : BmicTraitDefaults {
    typedef Dictionary::IDENTIFY_CONTROLLER Structure;
    static constexpr Platform::BYTE Opcode = 0x11;
    static constexpr Platform::DWORD Size = 1024;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Probing;
    // Hides the inherited 0. The probe reads bytes 196 to 199 of the reply: a total of 1,500
    // replaces the 1,024-byte buffer and sends again, while 900 ends the send after the probe.
    static constexpr Platform::DWORD TotalLengthOffset = 196;
};

struct SenseLogicalDriveStatusTrait : BmicTraitDefaults {
    typedef Dictionary::LOGICAL_DRIVE_STATUS Structure;
    static constexpr Platform::BYTE Opcode = 0x12;
    static constexpr Platform::DWORD Size = 1536;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LogicalDrive;
    // Read only while 0x12 has no entry and the controller exceeds the drive limits. The field
    // ends at byte 1,023, inside the initial buffer, as it must for the probe to find it.
    static constexpr Platform::DWORD TotalLengthOffset = 1020;
};

// All physical drives of a controller share the one 0x15 entry, so the size is not kept per drive.
// The reply's own length is not read; 2,560 is recorded on the first sense.
struct IdentifyPhysicalDriveTrait : BmicTraitDefaults {
    typedef Dictionary::PHYSICAL_DRIVE_STATUS Structure;
    static constexpr Platform::BYTE Opcode = 0x15;
    static constexpr Platform::DWORD Size = 2560;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

// The form plays no part in an outgoing send: SendWithForm tests the direction first and passes
// the buffer on at its own length, with no entry made for 0x16.
struct SetMaintenanceTrait : BmicTraitDefaults {
    typedef Dictionary::MAINTENANCE_OPERATION Structure;
    static constexpr Platform::BYTE Opcode = 0x16;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Set;
};

// Same structure as the 0x16 row, so both commands have the same Buffer type and a sensed reply
// can be handed to the set.
struct SenseMaintenanceTrait : BmicTraitDefaults {
    typedef Dictionary::MAINTENANCE_OPERATION Structure;
    static constexpr Platform::BYTE Opcode = 0x17;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Probing;
    static constexpr Platform::DWORD TotalLengthOffset = 268;
};

// The 0x1E rows differ only in structure, so the page must come from the parameter, as
// SenseEncryptionClass sets it. All default to 512, so it does not matter which is sent first.
struct SenseEncryptionLocalKEKCacheAttributesTrait : BmicTraitDefaults {
    typedef Dictionary::ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES Structure;
    static constexpr Platform::BYTE Opcode = 0x1E;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

// a sense, whatever its name
struct SetEncryptionRecoveryParamsTrait : BmicTraitDefaults {
    typedef Dictionary::ENCRYPTION_PASSWORD_RECOVERY_PARAMS Structure;
    static constexpr Platform::BYTE Opcode = 0x1E;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

struct SenseEncryptionBootPasswordStatusTrait : BmicTraitDefaults {
    typedef Dictionary::ENCRYPTION_BOOT_PASSWORD_STATUS Structure;
    static constexpr Platform::BYTE Opcode = 0x1E;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

struct SenseEncryptionIKEKStatusTrait : BmicTraitDefaults {
    typedef Dictionary::ENCRYPTION_IKEK_STATUS Structure;
    static constexpr Platform::BYTE Opcode = 0x1E;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

struct SenseEncryptionBootStatusTrait : BmicTraitDefaults {
    typedef Dictionary::ENCRYPTION_BOOT_STATUS Structure;
    static constexpr Platform::BYTE Opcode = 0x1E;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

struct SenseEncryptionPasswordStatusTrait : BmicTraitDefaults {
    typedef Dictionary::ENCRYPTION_PASSWORD_STATUS Structure;
    static constexpr Platform::BYTE Opcode = 0x1E;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

// Were one 0x1E row made to probe, the size it learned would become the buffer size of the others
// as well, since GrowTo works from the shared entry.
struct SenseEncryptionKeyManagerStatusTrait : BmicTraitDefaults {
    typedef Dictionary::ENCRYPTION_KEY_MANAGER_STATUS Structure;
    static constexpr Platform::BYTE Opcode = 0x1E;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

struct SenseDeferredUpdateStatusTrait : BmicTraitDefaults {
    typedef Dictionary::SENSE_DEFERRED_UPDATE_STATUS Structure;
    static constexpr Platform::BYTE Opcode = 0x27;
    static constexpr Platform::DWORD Size = 156;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
    // OverrideForSend returns this before it looks at the command's own override, so
    // SetTransferOverride has no effect here.
    static constexpr Platform::DWORD FixedOverride = 156; // whatever the buffer
};

// The length sent is the buffer's and not Size: a caller's buffer longer than 204 bytes goes out
// whole.
struct WriteDeferredUpdateTrait : BmicTraitDefaults {
    typedef Dictionary::CINDER_DDFF_FIXED Structure;
    static constexpr Platform::BYTE Opcode = 0x36;
    static constexpr Platform::DWORD Size = 204;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Set;
};

// a 4-byte status value
struct SetDeferredUpdateStatusTrait : BmicTraitDefaults {
    typedef Dictionary::TA_DWORD Structure;
    static constexpr Platform::BYTE Opcode = 0x37;
    // Without a caller's buffer the command sends one zero-filled element, here a status of 0.
    static constexpr Platform::DWORD Size = 4;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Set;
};

// The 512-byte buffer exists because the template gives each command one. With direction 5 it is
// not attached, and the request keeps the null pointer and zero length from PrepareRequest.
struct SoftResetControllerTrait : BmicTraitDefaults {
    typedef Dictionary::NO_PAYLOAD Structure;
    static constexpr Platform::BYTE Opcode = 0x40;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::NoData;
};

// learned size as a sense, sent unchanged as a set
struct NVRAMPassThroughTrait : BmicTraitDefaults {
    typedef Dictionary::NVRAM_PASS_THROUGH_PAYLOAD Structure;
    static constexpr Platform::BYTE Opcode = 0x46;
    static constexpr Platform::DWORD Size = 256;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

struct SenseLogicalDriveConfigurationTrait : BmicTraitDefaults {
    typedef Dictionary::LOGICAL_DRIVE_CONFIG Structure;
    static constexpr Platform::BYTE Opcode = 0x50;
    static constexpr Platform::DWORD Size = 1024;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LogicalDrive;
    // On a controller with 64 logical drives, a first reply giving 1,400 here grows the buffer
    // from 1,024 before the command executes again.
    static constexpr Platform::DWORD TotalLengthOffset = 256;
};

// A configuration sensed with 0x50 has the same Buffer type and can be passed in as it is; if it
// has grown, its full length is sent.
struct SetLogicalDriveConfigurationTrait : BmicTraitDefaults {
    typedef Dictionary::LOGICAL_DRIVE_CONFIG Structure;
    static constexpr Platform::BYTE Opcode = 0x51;
    static constexpr Platform::DWORD Size = 1024;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Set;
};

// 0x55 has its own entry apart from 0x50, so a size learned by one is not known to the other
// although the structure is the same.
struct SenseOriginalLogicalDriveConfigurationTrait : BmicTraitDefaults {
    typedef Dictionary::LOGICAL_DRIVE_CONFIG Structure;
    static constexpr Platform::BYTE Opcode = 0x55;
    static constexpr Platform::DWORD Size = 1024;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LogicalDrive;
    static constexpr Platform::DWORD TotalLengthOffset = 256;
};

struct SenseExpansionAbilityTrait : BmicTraitDefaults {
    typedef Dictionary::SENSE_EXPANSION_ABILITY Structure;
    static constexpr Platform::BYTE Opcode = 0x59;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Probing;
    static constexpr Platform::DWORD TotalLengthOffset = 44;
};

struct MirrorDrivePairInfoTrait : BmicTraitDefaults {
    typedef Dictionary::MIRROR_DRIVE_PAIR_INFO Structure;
    static constexpr Platform::BYTE Opcode = 0x5D;
    static constexpr Platform::DWORD Size = 1024;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LogicalDrive;
    static constexpr Platform::DWORD TotalLengthOffset = 516;
};

struct SenseFeaturePagesTrait : BmicTraitDefaults {
    typedef Dictionary::SENSE_FEATURE Structure;
    static constexpr Platform::BYTE Opcode = 0x61;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

struct SenseControllerParametersTrait : BmicTraitDefaults {
    typedef Dictionary::CONTROLLER_PARAMETERS Structure;
    static constexpr Platform::BYTE Opcode = 0x64;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

// parameter = second selector byte x 256 + box index
struct SenseBusParametersTrait : BmicTraitDefaults {
    typedef Dictionary::SENSE_BUS_PARAMETERS Structure;
    static constexpr Platform::BYTE Opcode = 0x65;
    static constexpr Platform::DWORD Size = 1536;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Probing;
    // The first box asked settles the size for later ones, as the 0x65 entry ignores the
    // parameter; the probe is not repeated for another box.
    static constexpr Platform::DWORD TotalLengthOffset = 412;
};

struct SenseSubsystemInformationTrait : BmicTraitDefaults {
    typedef Dictionary::SUBSYSTEM_PARAMETERS Structure;
    static constexpr Platform::BYTE Opcode = 0x66;
    static constexpr Platform::DWORD Size = 2048;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Probing;
    static constexpr Platform::DWORD TotalLengthOffset = 704;
};

struct FlashFBWCTrait : BmicTraitDefaults {
    typedef Dictionary::FLASH_FBWC_PAYLOAD Structure;
    static constexpr Platform::BYTE Opcode = 0x6C;
    static constexpr Platform::DWORD Size = 49152;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Set;
    // OR-ing 0 adds nothing, so the caller must leave parameter bits 16 to 23 clear for block byte
    // 3 to stay 0.
    static constexpr Platform::DWORD BlockParameter = 0x00000000; // block byte 3 = 0
    // The transfer length follows the buffer at each send: a 40,000-byte payload asks for 40,000,
    // not 49,152. Nothing caps it, so a payload must stay within the 65,535 that the 16-bit block
    // field holds.
    static constexpr bool OverrideIsDataLength = true;
};

struct FlashDriveTesselCarrierTrait : BmicTraitDefaults {
    typedef Dictionary::FLASH_DRIVE_TESSEL_CARRIER_PAYLOAD Structure;
    static constexpr Platform::BYTE Opcode = 0x6C;
    static constexpr Platform::DWORD Size = 32768;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Set;
    // OR-ing cannot clear what the caller set: 0x00020000 in the parameter would go out as
    // 0x00030000, so bits 16 to 23 must arrive as 0.
    static constexpr Platform::DWORD BlockParameter = 0x00010000; // block byte 3 = 1
    static constexpr bool OverrideIsDataLength = true;
};

struct FlashPelinBackplaneTrait : BmicTraitDefaults {
    typedef Dictionary::DUMMY_PAYLOAD Structure;
    static constexpr Platform::BYTE Opcode = 0x6C;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Set;
    static constexpr Platform::DWORD BlockParameter = 0x00020000; // block byte 3 = 2
    static constexpr bool OverrideIsDataLength = true;
};

struct SenseSurfaceStatusTrait : BmicTraitDefaults {
    typedef Dictionary::SURFACE_STATUS Structure;
    static constexpr Platform::BYTE Opcode = 0x70;
    static constexpr Platform::DWORD Size = 8192;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Probing;
    // 1,422 is not a multiple of 4, which works because TotalLength puts the field together from
    // single bytes.
    static constexpr Platform::DWORD TotalLengthOffset = 1422;
};

struct SenseMNPStatusTrait : BmicTraitDefaults {
    typedef Dictionary::MNP_STATUS Structure;
    static constexpr Platform::BYTE Opcode = 0x72;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

struct SenseSensorInfoTrait : BmicTraitDefaults {
    typedef Dictionary::SENSOR_INFO Structure;
    static constexpr Platform::BYTE Opcode = 0x78;
    static constexpr Platform::DWORD Size = 1516;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

// Shares the 0x80 entry with the MCTP row. Both default to 256 and neither probes, so the order of
// their sends does not change the size.
struct SenseI2CInfoTrait : BmicTraitDefaults {
    typedef Dictionary::I2C_INFO Structure;
    static constexpr Platform::BYTE Opcode = 0x80;
    static constexpr Platform::DWORD Size = 256;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

struct SenseMCTPInfoTrait : BmicTraitDefaults {
    typedef Dictionary::MCTP_INFO Structure;
    static constexpr Platform::BYTE Opcode = 0x80;
    static constexpr Platform::DWORD Size = 256;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

struct PassThroughSpecialInquiryTrait : BmicTraitDefaults {
    typedef Dictionary::PASS_THROUGH_SPECIAL_INQUIRY Structure;
    static constexpr Platform::BYTE Opcode = 0x92;
    static constexpr Platform::DWORD Size = 802;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

// The caller's choices travel in the parameter and byte 9; the buffer stays unsent, so values
// written to it have no effect.
struct PauseBackgroundActivityTrait : BmicTraitDefaults {
    typedef Dictionary::NO_PAYLOAD Structure;
    static constexpr Platform::BYTE Opcode = 0x98;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::NoData;
};

struct ResumeBackgroundActivityTrait : BmicTraitDefaults {
    typedef Dictionary::NO_PAYLOAD Structure;
    static constexpr Platform::BYTE Opcode = 0x99;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::NoData;
};

struct PerformDeviceManagementTrait : BmicTraitDefaults {
    typedef Dictionary::PERFORM_DEVICE_MANAGEMENT_BUFFER Structure;
    static constexpr Platform::BYTE Opcode = 0x9A;
    static constexpr Platform::DWORD Size = 8;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Set;
};

struct SenseMNPStatisticsTrait : BmicTraitDefaults {
    typedef Dictionary::SENSE_MNP_STATISTICS Structure;
    static constexpr Platform::BYTE Opcode = 0xA0;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

struct SenseControllerCacheConfigStatusTrait : BmicTraitDefaults {
    typedef Dictionary::CACHE_CONFIG_STATUS Structure;
    static constexpr Platform::BYTE Opcode = 0xC1;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Probing;
    // Probed only while the 0xC1 entry is empty. A total of 900 learned here also makes the SSD
    // cache LUN row grow to 900; if that row goes first, it records 512 and this one executes
    // without a probe.
    static constexpr Platform::DWORD TotalLengthOffset = 16;
};

// settings; the statistics and RAM-information replies share the buffer
struct SenseSSDCacheLUNTrait : BmicTraitDefaults {
    typedef Dictionary::LU_CACHE_SENSE Structure;
    static constexpr Platform::BYTE Opcode = 0xC1;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

struct CollectBufferTrait : BmicTraitDefaults {
    typedef Dictionary::COLLECT_BUFFER_PAYLOAD Structure;
    static constexpr Platform::BYTE Opcode = 0xD2;
    static constexpr Platform::DWORD Size = 16384;
    // Under a sense direction this value would lead to the learned-size form with 16,384 as
    // default; an outgoing send makes no entry for 0xD2.
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Set;
};

struct FreeCollectedBufferTrait : BmicTraitDefaults {
    typedef Dictionary::NO_PAYLOAD Structure;
    static constexpr Platform::BYTE Opcode = 0xD3;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::NoData;
};

struct SenseDriveEraseProgressTrait : BmicTraitDefaults {
    typedef Dictionary::ERASE_STATE Structure;
    static constexpr Platform::BYTE Opcode = 0xE5;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::Probing;
    // Bytes 12 to 15. If the probe fails with the default buffer, 512 is recorded, Send returns
    // false, and later sends execute without a probe.
    static constexpr Platform::DWORD TotalLengthOffset = 12;
};

struct GetTotalBoardPowerTrait : BmicTraitDefaults {
    typedef Dictionary::TOTAL_BOARD_POWER Structure;
    static constexpr Platform::BYTE Opcode = 0xED;
    static constexpr Platform::DWORD Size = 4;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
};

struct GetPowerModeTrait : BmicTraitDefaults {
    typedef Dictionary::GET_POWER_MODE Structure;
    static constexpr Platform::BYTE Opcode = 0xEE;
    // An odd size holds only while the structure is packed; padding for a wider member would make
    // the static_assert fail.
    static constexpr Platform::DWORD Size = 17;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::LearnedSize;
    // OR-ed in at each send, so a parameter of 0 goes out as 1 and 2 goes out as 3. GetParameter
    // still returns the caller's value, as only the request is changed.
    static constexpr Platform::DWORD BlockParameter = 1;
};

// parameter 0 or 2, chosen by the flash operation
struct FlashControllerFirmwareTrait : BmicTraitDefaults {
    typedef Dictionary::NO_PAYLOAD Structure;
    static constexpr Platform::BYTE Opcode = 0xF7;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::NoData;
};

// Takes the no-data path: one execution, its result returned as it is, and no entry made for 0xFC.
struct ToggleActiveRomTrait : BmicTraitDefaults {
    typedef Dictionary::NO_PAYLOAD Structure;
    static constexpr Platform::BYTE Opcode = 0xFC;
    static constexpr Platform::DWORD Size = 512;
    static constexpr BmicSend::SendForm Form = BmicSend::SendForm::NoData;
};
