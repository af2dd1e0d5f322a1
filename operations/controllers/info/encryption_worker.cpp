/*
 * Publishes a controller's encryption support, mode and state as attributes. Support comes from
 * the feature pages or, without them, from the identify reply; an unsupported controller ends the
 * read there. The status word of the identify reply is decoded next, because later steps read some
 * of the resulting attributes back from the controller. Eight steps then send one encryption sense
 * each where their conditions hold, and decode the reply only if the shared result shows success.
 * Most of them first remove what they are about to set, so a failed command leaves those
 * attributes absent.
 */
#include "operations/controllers/info/encryption_worker.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/operation_return.h"
#include "schema/array_controller.h"

#include <cstdint>

namespace Operations {
namespace ControllerInfo {

// The text breaks off in mid-word because it is cut to fill exactly 255 characters. It is compared
// in full with the recovery question read from the controller, so changing a single character
// would stop controllers already set up with it from being recognised.
const char kOneButtonEncryptionMarker[] =
    "VASKFLASH ONE-BUTTON ENCRYPTION SETUP MARKER VASKFLASH ONE-BUTTON ENCRYPTION SETUP MARKER "
    "VASKFLASH ONE-BUTTON ENCRYPTION SETUP MARKER VASKFLASH ONE-BUTTON ENCRYPTION SETUP MARKER "
    "VASKFLASH ONE-BUTTON ENCRYPTION SETUP MARKER VASKFLASH ONE-BUTTON ENCRYPTIO";
// sizeof counts the closing NUL as well, hence 256 for 255 characters. An edit that alters the
// length fails the build.
static_assert(sizeof(kOneButtonEncryptionMarker) == 256, "the marker holds 255 characters");

namespace {

namespace F = Dictionary::Fields::IDENTIFY_CONTROLLER;

// Each reader names its trait and class number together. The two must belong together, since the
// command type also decides the structure through which Reply decodes the buffer.
template <class Trait, int N>
using EncryptionSense = SenseEncryptionClass<SenseControllerCommand<Trait>, Trait, N>;

// Sends the sense on the shared result; true when its reply may be decoded.
template <class Command>
bool Sense(Command& command, Schema::ArrayController& controller, Core::OperationReturn& result) {
    // The return value of the call is passed over; the verdict comes from the shared result, which
    // the calling step hands on to its successors.
    ExecuteAndRecordCommand(command, controller, result);
    return result.IsSuccess();
}

template <class Command> ReplyFields<typename Command::Structure> Reply(Command& command) {
    return ReplyFields<typename Command::Structure>(command.GetBuffer());
}

// The recovery question: the text at the reply's start, up to its first
// NUL, within the bytes of the reply.
template <class Command> std::string Question(Command& command) {
    return BoundedTextAt(command.Bytes(), static_cast<std::size_t>(command.GetBuffer().ByteSize()),
                         0, static_cast<std::size_t>(command.GetBuffer().ByteSize()));
}

// Called ahead of a sense, so that an early return leaves the named attributes absent and not with
// the values of a previous read.
void Remove(Schema::ArrayController& controller, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        controller.RemoveAttribute(name);
    }
}

// Takes the four-bit field already shifted down, so its range is 0 to 15 and the values 5 to 15
// give the unknown text.
const char* RebuildReason(std::uint32_t field) {
    switch (field) {
    case 0: return ATTR_VALUE_ENCRYPTION_REASON_RTF_NOT_ME;
    case 1: return ATTR_VALUE_ENCRYPTION_REASON_RTF_CORRUPT_CSP_NVRAM;
    case 2: return ATTR_VALUE_ENCRYPTION_REASON_RTF_SRAM_POWER_LOST;
    case 3: return ATTR_VALUE_ENCRYPTION_REASON_RTF_CACHE_MODULE_CHANGED;
    case 4: return ATTR_VALUE_ENCRYPTION_REASON_RTF_ZMR_MODE;
    default: return ATTR_VALUE_ENCRYPTION_REASON_RTF_UNKNOWN;
    }
}

// The code is the index into the table, so the order of the texts must not change. Code 13 is the
// last with a text of its own; from 14 on the answer is unknown. All three initial key states are
// translated here.
const char* InitialStatus(Platform::BYTE code) {
    static const char* const texts[] = {
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_NOT_APPLICABLE,
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_NEEDED_BUT_NOT_REQUESTED,
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_REQUESTED,
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_OBTAINED,
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_NOT_FOUND,
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_CONNECTION_ERROR,
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_MISMATCH,
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_NEEDS_VERIFY,
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_VERIFY_IN_PROGRESS,
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_VERIFY_FAILED,
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_NEEDS_CHECK_REPLICATION,
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_CHECK_REPLICATION,
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_FAILED_REPLICATION,
        ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_BEING_IMPORTED,
    };
    return code < sizeof(texts) / sizeof(texts[0]) ? texts[code]
                                                   : ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_UNKNOWN;
}

// Table S: yes/no state bits in table order (the other rows are written
// where they fall).
void SetStateBits(Schema::ArrayController& controller, std::uint32_t status) {
    // Runs before the sensing steps: the enabled and standalone attributes set here are tested
    // again by ReadOneButtonMode and ReadInitialKeyStatus.
    PublishBoolean(controller, ATTR_NAME_ENCRYPTION_ENABLED, BitOf(status, 0));
    PublishBoolean(controller, ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED, BitOf(status, 2));
    // In this and the next two attributes a set bit means failure, so a status word of 0 reads as
    // passed for all three.
    SetValue(controller, ATTR_NAME_ENCRYPTION_SELFTEST_STATUS,
             BitOf(status, 3) ? ATTR_VALUE_ENCRYPTION_SELFTEST_STATUS_FAILED
                            : ATTR_VALUE_ENCRYPTION_SELFTEST_STATUS_PASSED);
    SetValue(controller, ATTR_NAME_ENCRYPTION_CSP_NVRAM_STATUS,
             BitOf(status, 4) ? ATTR_VALUE_ENCRYPTION_CSP_NVRAM_STATUS_FAILED
                            : ATTR_VALUE_ENCRYPTION_CSP_NVRAM_STATUS_PASSED);
    SetValue(controller, ATTR_NAME_ENCRYPTION_RTC_SRAM_STATUS,
             BitOf(status, 5) ? ATTR_VALUE_ENCRYPTION_RTC_SRAM_STATUS_FAILED
                            : ATTR_VALUE_ENCRYPTION_RTC_SRAM_STATUS_PASSED);
    // Rows pair a bit number with its attribute. Bits 9, 13 and 15 have no row, so nothing is
    // published for them.
    static const BitFlag flags[] = {
        {8, ATTR_NAME_ENCRYPTION_IKEY_REKEY_IN_PROGRESS},
        {10, ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_ENABLED},
        {11, ATTR_NAME_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET},
        {12, ATTR_NAME_ENCRYPTION_USER_PASSWORD_SET},
        {14, ATTR_NAME_ENCRYPTION_FW_LOCKED},
        {16, ATTR_NAME_ENCRYPTION_RECOVERY_PARAMS_SET},
        {17, ATTR_NAME_ENCRYPTION_LOCAL_KEK_SET},
        {18, ATTR_NAME_ENCRYPTION_HAS_LOCKED_VOLUMES_MISSING_BOOT_PASSWORD},
        {19, ATTR_NAME_ENCRYPTION_MIXED_VOLUMES_ENABLED},
    };
    SetBitFlags(controller, status, flags);
    // Bits 20 to 23 hold a number, not flags: a status of 0x00300000 gives 3, the changed cache
    // module.
    SetValue(controller, ATTR_NAME_ENCRYPTION_REASON_RTF, RebuildReason((status >> 20) & 0xFu));
    // The bit is inverted: set, it means that volumes can not be created.
    PublishBoolean(controller, ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED, !BitOf(status, 24));
    PublishBoolean(controller, ATTR_NAME_ENCRYPTION_CONTROLLER_PASSWORD_ENABLED, BitOf(status, 25));
    PublishBoolean(controller, ATTR_NAME_ENCRYPTION_REMOTE_MODE_KEY_MISMATCH, BitOf(status, 26));
    PublishBoolean(controller, ATTR_NAME_ENCRYPTION_REMOTE_KEK_SET, BitOf(status, 27));
    PublishBoolean(controller, ATTR_NAME_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_ENABLED, BitOf(status, 28));
}

// Recognises a one-button setup by its recovery question. The same class 3 sense is sent again by
// ReadRecoveryQuestion, which publishes the text itself.
void ReadOneButtonMode(Schema::ArrayController& controller, std::uint32_t status,
                       Core::OperationReturn& result) {
    // False and no setup error are the starting state, so both early returns below leave a
    // definite answer behind.
    PublishBoolean(controller, ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE, false);
    controller.RemoveAttribute(ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR);
    // Bit 16 says that recovery parameters are set. Without them there is no question to compare,
    // and the command is saved.
    if (!BitOf(status, 16)) {
        return;
    }
    EncryptionSense<SetEncryptionRecoveryParamsTrait, 3> question;
    if (!Sense(question, controller, result)) {
        return;
    }
    // Only an exact match counts; a question that merely begins with the marker text is an
    // ordinary one.
    PublishBoolean(controller, ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE,
             Question(question) == kOneButtonEncryptionMarker);
    const bool ready = controller.IsAttributeTrue(ATTR_NAME_ENCRYPTION_ENABLED) &&
                       controller.IsAttributeTrue(ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED) &&
                       controller.IsAttributeTrue(ATTR_NAME_ENCRYPTION_LOCAL_KEK_SET) &&
                       !controller.IsAttributeTrue(ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET) &&
                       !controller.IsAttributeTrue(ATTR_NAME_ENCRYPTION_FW_LOCKED);
    if (!ready) {
        SetValue(controller, ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR,
                 ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR_TRUE);
    }
}

// The reply's own support bits decide what is published: bit 0 the cache as a whole, bit 1 the
// retry attempts, bit 2 the retry interval. Supported bits of 0x5 therefore publish the interval
// but not the attempts.
void ReadLocalKeyCache(Schema::ArrayController& controller, std::uint32_t status,
                       Core::OperationReturn& result) {
    namespace K = Dictionary::Fields::ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES;
    controller.RemoveAttribute(ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_PERSISTENT);
    EncryptionSense<SenseEncryptionLocalKEKCacheAttributesTrait, 1> sense;
    if (!Sense(sense, controller, result)) {
        return;
    }
    auto reply = Reply(sense);
    const std::uint32_t supported = reply.Get(K::dwSupportedBits);
    PublishBoolean(controller, ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED, BitOf(supported, 0));
    // With bit 0 clear the other support bits are not considered, and the persistent attribute
    // stays removed.
    if (!BitOf(supported, 0)) {
        return;
    }
    // Bit 2 of the status word is the standalone mode. Persistence is reported only outside it; in
    // standalone mode the attribute stays removed.
    if (!BitOf(status, 2)) {
        PublishBoolean(controller, ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_PERSISTENT,
                 BitOf(reply.Get(K::dwFlags), 1));
    }
    if (BitOf(supported, 1)) {
        SetValue(controller, ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_ATTEMPTS,
                 Core::AttributeValue(static_cast<unsigned short>(reply.Get(K::wCurrentRetryAttempts))));
    }
    if (BitOf(supported, 2)) {
        SetValue(controller, ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_INTERVAL,
                 Core::AttributeValue(static_cast<unsigned short>(reply.Get(K::wCurrentRetryInterval))));
    }
}

void ReadBootPassword(Schema::ArrayController& controller, Core::OperationReturn& result) {
    namespace B = Dictionary::Fields::ENCRYPTION_BOOT_PASSWORD_STATUS;
    Remove(controller, {ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET, ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED,
                        ATTR_NAME_ENCRYPTION_HAS_SUSPENDED_BOOT_PASSWORD,
                        ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_UNLOCK_ATTEMPTS});
    EncryptionSense<SenseEncryptionBootPasswordStatusTrait, 6> sense;
    if (!Sense(sense, controller, result)) {
        return;
    }
    // One word carries both flags and a counter: bits 0 to 2 are the three flags, the top four
    // bits the unlock attempts. A value of 0x3001 means password set, not locked, not suspended, 3
    // attempts.
    const Platform::WORD status = Reply(sense).Get(B::wStatus);
    PublishBoolean(controller, ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET, BitOf(status, 0));
    PublishBoolean(controller, ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED, BitOf(status, 1));
    PublishBoolean(controller, ATTR_NAME_ENCRYPTION_HAS_SUSPENDED_BOOT_PASSWORD, BitOf(status, 2));
    SetValue(controller, ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_UNLOCK_ATTEMPTS,
             Core::AttributeValue(static_cast<unsigned short>(status >> 12)));
}

void ReadPasswordLockouts(Schema::ArrayController& controller, Core::OperationReturn& result) {
    namespace P = Dictionary::Fields::ENCRYPTION_PASSWORD_STATUS;
    Remove(controller, {ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO,
                        ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_USER,
                        ATTR_NAME_ENCRYPTION_LOCKOUT_SECONDS_REMAINING_CRYPTO,
                        ATTR_NAME_ENCRYPTION_LOCKOUT_SECONDS_REMAINING_USER});
    EncryptionSense<SenseEncryptionPasswordStatusTrait, 9> sense;
    if (!Sense(sense, controller, result)) {
        return;
    }
    auto reply = Reply(sense);
    // A reply that lists no roles has no counters to show, so the four attributes stay removed and
    // do not appear as 0.
    if (reply.Get(P::dwNumberOfRoles) == 0) {
        return;
    }
    // Casts to one type, so that the four counters are built through the same AttributeValue
    // constructor.
    auto u32 = [](std::uint32_t v) { return Core::AttributeValue(static_cast<unsigned int>(v)); };
    SetValue(controller, ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO,
             u32(reply.Get(P::dwCryptoAttemptsRemaining)));
    SetValue(controller, ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_USER,
             u32(reply.Get(P::dwUserAttemptsRemaining)));
    SetValue(controller, ATTR_NAME_ENCRYPTION_LOCKOUT_SECONDS_REMAINING_CRYPTO,
             u32(reply.Get(P::dwCryptoLockoutSecondsRemaining)));
    SetValue(controller, ATTR_NAME_ENCRYPTION_LOCKOUT_SECONDS_REMAINING_USER,
             u32(reply.Get(P::dwUserLockoutSecondsRemaining)));
}

void ReadKeyManager(Schema::ArrayController& controller, Core::OperationReturn& result) {
    namespace M = Dictionary::Fields::ENCRYPTION_KEY_MANAGER_STATUS;
    Remove(controller, {ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS,
                        ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS});
    EncryptionSense<SenseEncryptionKeyManagerStatusTrait, 10> sense;
    if (!Sense(sense, controller, result)) {
        return;
    }
    // Both tables are indexed directly by the status byte, so their order is fixed and the limits
    // 4 and 6 below must follow their length.
    static const char* const retrieval[] = {
        ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_NOT_NEEDED,
        ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_NEEDED,
        ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_REQUESTED,
        ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_VALID,
    };
    static const char* const connection[] = {
        ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_CONFIGURED,
        ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_REDUNDANT_OK,
        ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_REDUNDANT_ONE_CONNECTION,
        ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_REDUNDANT_NO_CONNECTION,
        ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_REDUNDANT_OK,
        ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_REDUNDANT_NO_CONNECTION,
    };
    auto reply = Reply(sense);
    const Platform::BYTE retrievalStatus = reply.Get(M::bRetreivalStatus);
    // A code past the table leaves the attribute removed; there is no unknown text here.
    if (retrievalStatus < 4) {
        SetValue(controller, ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS,
                 retrieval[retrievalStatus]);
    }
    const Platform::BYTE connectionStatus = reply.Get(M::bConnectionStatus);
    // The connection state is published only when the retrieval status is 3, the valid one. With
    // any other retrieval status it stays absent, even if the connection code is in range.
    if (retrievalStatus == 3 && connectionStatus < 6) {
        SetValue(controller, ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS,
                 connection[connectionStatus]);
    }
}

void ReadDisabledDrives(Schema::ArrayController& controller, Core::OperationReturn& result) {
    namespace S = Dictionary::Fields::ENCRYPTION_BOOT_STATUS;
    // The position in this list is the bit number in the boot status, so a new name belongs at the
    // index of its bit.
    static const char* const names[] = {
        ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_KEY_RETREIVAL_CONNECTIVITY_ERROR,
        ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_KEY_MISSING_FROM_KVRT,
        ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_DEK_WONT_DECRYPT,
        ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_BAD_BOOT_PASSWORD,
        ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_IKEK_MISMATCH,
    };
    for (const char* name : names) {
        controller.RemoveAttribute(name);
    }
    EncryptionSense<SenseEncryptionBootStatusTrait, 8> sense;
    if (!Sense(sense, controller, result)) {
        return;
    }
    auto reply = Reply(sense);
    // Any value but 1 leaves all five attributes removed, so absent means not known, while false
    // means known and not disabled for that reason.
    if (reply.Get(S::dwCompleteStatus) != 1) {
        return;
    }
    // Only the low byte is kept, and of it the loop uses bits 0 to 4. A value of 0x12 sets bits 1
    // and 4: key missing from KVRT and IKEK mismatch are true, the other three false.
    const std::uint32_t boot = reply.Get(S::dwBootStatus) & 0xFFu;
    for (unsigned bit = 0; bit < 5; ++bit) {
        PublishBoolean(controller, names[bit], BitOf(boot, bit));
    }
}

void ReadInitialKeyStatus(Schema::ArrayController& controller, Core::OperationReturn& result) {
    namespace I = Dictionary::Fields::ENCRYPTION_IKEK_STATUS;
    Remove(controller, {ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK,
                        ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_RESET,
                        ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_CONTROLLER_KEY});
    // The initial keys are read only with encryption on and standalone mode off. Both attributes
    // come from SetStateBits, which therefore has to run first. The removal above precedes this
    // test, so a controller switched to standalone mode loses its old key states.
    if (!controller.IsAttributeTrue(ATTR_NAME_ENCRYPTION_ENABLED) ||
        !controller.IsAttributeFalse(ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED)) {
        return;
    }
    EncryptionSense<SenseEncryptionIKEKStatusTrait, 7> sense;
    if (!Sense(sense, controller, result)) {
        return;
    }
    auto reply = Reply(sense);
    SetValue(controller, ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK, InitialStatus(reply.Get(I::bIkek)));
    SetValue(controller, ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_RESET,
             InitialStatus(reply.Get(I::bIkekReset)));
    SetValue(controller, ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_CONTROLLER_KEY,
             InitialStatus(reply.Get(I::bControllerKey)));
}

// Sends its sense without looking at the recovery bit of the status word. On a controller set up
// by one button, the text published here is the marker.
void ReadRecoveryQuestion(Schema::ArrayController& controller, Core::OperationReturn& result) {
    controller.RemoveAttribute(ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION);
    EncryptionSense<SetEncryptionRecoveryParamsTrait, 3> sense;
    if (!Sense(sense, controller, result)) {
        return;
    }
    const std::string question = Question(sense);
    // An empty question leaves the attribute removed, so it is never present with an empty value.
    if (!question.empty()) {
        SetValue(controller, ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION, question);
    }
}

} // namespace

// The support flag decides how far this goes. When it is clear, false is published for it and the
// other encryption attributes are left untouched. No status is returned, so a caller sees the
// outcome only through the attributes.
void ReadEncryptionStatus(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePages& featurePages, bool featurePagesSupported) {
    ReplyFields<Dictionary::IDENTIFY_CONTROLLER> reply(identify);
    // Table F: bits of the page-7 record, or of identify feature byte 8.
    static const char* const supportNames[] = {
        ATTR_NAME_ENCRYPTION_SUPPORTED,
        ATTR_NAME_ENCRYPTION_KEYMANAGER_MODE_CONVERSION_SUPPORTED,
        ATTR_NAME_ENCRYPTION_VORNIX_MIXING_SUPPORTED,
        ATTR_NAME_ENCRYPTION_TAVRICS_MIXING_SUPPORTED,
        ATTR_NAME_ENCRYPTION_DYNAMIC_ROLES_SUPPORTED,
        ATTR_NAME_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_SUPPORTED,
    };
    // The two sources number the same flags differently, as the identify byte skips bit 1. A value
    // of 0x05 means supported plus key manager conversion in the identify byte, but supported plus
    // VORNIX mixing in the page record.
    static const unsigned recordBits[] = {0, 1, 2, 3, 4, 5};
    static const unsigned identifyBits[] = {0, 2, 3, 4, 5, 6};
    Platform::BYTE flags = 0;
    const unsigned* bits = identifyBits;
    if (featurePagesSupported) {
        FeatureRecordBytes record(featurePages, 7, 1);
        // If pages are supported but this record is absent, nothing is published, not even the
        // support flag, and the identify byte is not used as a fallback.
        if (!record.Found()) {
            return;
        }
        flags = record.Byte(4, 1);
        bits = recordBits;
    } else {
        flags = reply.ByteOf(F::pbFeaturesSupported, 8);
    }
    PublishBoolean(controller, supportNames[0], BitOf(flags, bits[0]));
    if (!BitOf(flags, bits[0])) {
        return;
    }
    for (unsigned i = 1; i < 6; ++i) {
        PublishBoolean(controller, supportNames[i], BitOf(flags, bits[i]));
    }

    PublishBoolean(controller, ATTR_NAME_HBA_ENCRYPTION_SUPPORTED, false);

    controller.RemoveAttribute(ATTR_NAME_ENCRYPTION_MODE);
    static const char* const modes[] = {ATTR_VALUE_ENCRYPTION_MODE_BYPASS,
                                        ATTR_VALUE_ENCRYPTION_MODE_ALTERNATING_BYPASS,
                                        ATTR_VALUE_ENCRYPTION_MODE_NO_BYPASS};
    // The low two bits are the mode. Value 3 has no text, so the attribute removed above then
    // stays absent.
    const std::uint32_t mode = reply.Get(F::dwExtraControllerFlags) & 3u;
    if (mode < 3) {
        SetValue(controller, ATTR_NAME_ENCRYPTION_MODE, modes[mode]);
    }

    const std::uint32_t status = reply.Get(F::dwEncryptionStatus);
    SetStateBits(controller, status);

    // A local result shared by all eight steps. It is dropped on return, so a failed sense does
    // not reach the caller.
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    ReadOneButtonMode(controller, status, result);
    ReadLocalKeyCache(controller, status, result);
    ReadBootPassword(controller, result);
    ReadPasswordLockouts(controller, result);
    ReadKeyManager(controller, result);
    ReadDisabledDrives(controller, result);
    ReadInitialKeyStatus(controller, result);
    ReadRecoveryQuestion(controller, result);
}

} // namespace ControllerInfo
} // namespace Operations
