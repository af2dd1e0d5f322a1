/*
 * Turns a LogicalDriveSpec into raw reply bytes and hands them to one SenseReplyTable per opcode.
 * Two field tables read and write the same specs as XML attributes. The reply builders start from
 * a zeroed fixed part, add the drive maps, then the information fields, and last the layout or
 * progress fields, so that these win at the offsets they share. Attach must come first, because
 * Set and SetPairs use the tables it creates. Replies are built when Set is called, so a later
 * change to a spec shows only after another Set.
 */
#include "platform/sim/controller/drives/logical_drive_replies.h"

#include <sstream>
#include <string>

namespace Platform {
namespace Sim {

namespace {

std::string BadDriveList(const std::string& text, const char* attribute) {
    return "bad drive list '" + text + "' in '" + attribute + "'";
}

// A drive list: numbers below the drive's maximum of physical drives. The
// replacement drives are the information's too.
void DriveList(StructFields<LogicalDriveSpec>& fields, const char* name,
               std::vector<unsigned> LogicalDriveSpec::*member) {
    // One custom field serves all the drive lists: the pointer to member picks the vector. The
    // first lambda writes the attribute, the second reads it.
    fields.Custom(
        name,
        [member](const LogicalDriveSpec& value, const LogicalDriveSpec* fallback, XmlElement& element,
                 const char* attribute) {
            // With a fallback, a list equal to the fallback's is left out; without one, the list
            // is written even when empty.
            if (fallback == nullptr || value.*member != fallback->*member) {
                element.Set(attribute, NumberList(value.*member));
            }
        },
        [member](const std::string& text, LogicalDriveSpec& value, std::string& error, const char* attribute) {
            // The bound is the value read so far for maxPhysicalDrives, so that attribute has to
            // be read before any drive list. With the default of 128, drive 127 passes and 128 is
            // an error.
            if (!ParseDriveNumbers(text, value.maxPhysicalDrives, value.*member)) {
                error = BadDriveList(text, attribute);
                return false;
            }
            // Only reading makes this copy. A spec filled in by code has to set both lists itself
            // if they are to agree.
            if (member == &LogicalDriveSpec::replacementDrives) {
                value.info.replacementDrives = value.*member;
            }
            return true;
        });
}

} // namespace

const StructFields<LogicalDriveSpec>& LogicalDriveSpecFields() {
    typedef LogicalDriveSpec S;
    // Built once, on the first call, and kept for the life of the program, so callers may hold the
    // reference. The lambda is there because the drive lists are added in a loop and by DriveList,
    // which a single chained expression could not do.
    static const StructFields<S> fields = [] {
        StructFields<S> f(FieldReading::Plain);
        // Has to stay ahead of the drive lists, which are checked against it as they are read.
        f.Number("max-physical-drives", &S::maxPhysicalDrives);
        for (auto list : {std::make_pair("data-drives", &S::dataDrives),
                          std::make_pair("original-data-drives", &S::originalDataDrives),
                          std::make_pair("spare-drives", &S::spareDrives),
                          std::make_pair("active-spares", &S::activeSpares),
                          std::make_pair("failed-drives", &S::failedDrives)}) {
            DriveList(f, list.first, list.second);
        }
        // The member is an int so that -1 can mean "count the data drives", but the reply holds
        // the number in 16 bits, where 0xFFFF is the largest value.
        f.Number("assigned-drives", &S::assignedDrives, 0xFFFF)
            .Number("more-unit-flags", &S::moreUnitFlags)
            .Number("configuration-flags", &S::configurationFlags)
            .Number("unit-status", &S::unitStatus)
            .Number("unit-flags", &S::unitFlags)
            .Number("fault-tolerance-mode", &S::faultToleranceMode)
            .Number("data-offset", &S::dataOffset)
            .Number("blocks-per-drive", &S::blocksPerDrive)
            .Number("blocks-left-to-recover", &S::blocksLeftToRecover)
            .Number("big-blocks-left-to-recover", &S::bigBlocksLeftToRecover);
        DriveList(f, "replacement-drives", &S::replacementDrives);
        f.Number("redundant-cabling-flags", &S::redundantCablingFlags);
        // (spare, data drive) pairs.
        f.Custom(
            "spare-to-replace",
            [](const S& value, const S* fallback, XmlElement& element, const char* attribute) {
                if (fallback == nullptr || value.spareToReplace != fallback->spareToReplace) {
                    std::vector<unsigned> numbers;
                    // Pairs are flattened in order: (5, 2) and (6, 3) become 5, 2, 6, 3.
                    for (const auto& pair : value.spareToReplace) {
                        numbers.push_back(pair.first);
                        numbers.push_back(pair.second);
                    }
                    element.Set(attribute, NumberList(numbers));
                }
            },
            [](const std::string& text, S& value, std::string& error, const char* attribute) {
                std::vector<unsigned> numbers;
                // The bound is 0x10000 and not the drive maximum, so each number fits the 16-bit
                // data drive below. Spares beyond the controller's maximum are accepted here and
                // dropped when the status reply is built.
                if (!ParseDriveNumbers(text, 0x10000, numbers)) {
                    error = BadDriveList(text, attribute);
                    return false;
                }
                // An odd count would leave a spare without its data drive, and the loop below
                // would read past the end of the list.
                if (numbers.size() % 2 != 0) {
                    error = "'spare-to-replace' must list spare, data drive pairs";
                    return false;
                }
                // Cleared only after both checks have passed, so text that fails leaves the
                // earlier pairs in place.
                value.spareToReplace.clear();
                for (size_t i = 0; i < numbers.size(); i += 2) {
                    value.spareToReplace.push_back({numbers[i], static_cast<uint16_t>(numbers[i + 1])});
                }
                return true;
            });
        return f;
    }();
    return fields;
}

// Same scheme as LogicalDriveSpecFields, built once on first use; no field here depends on
// another, so one chain is enough.
const StructFields<LogicalDriveInfoSpec>& LogicalDriveInfoFields() {
    typedef LogicalDriveInfoSpec I;
    static const StructFields<I> fields =
        StructFields<I>(FieldReading::Plain)
            .Number("signature", &I::signature)
            .Number("other-signature", &I::otherSignature)
            .Number("fault-tolerance", &I::faultTolerance)
            .Number("distribution-mode", &I::distributionMode)
            .Number("drives-for-fault-tolerance", &I::drivesForFaultTolerance)
            .Number("parity-groups", &I::parityGroups)
            .Number("stripe-blocks", &I::stripeBlocks)
            .Number("block-size", &I::blockSize)
            .Number("cylinders", &I::cylinders)
            .Number("heads", &I::heads)
            .Number("sectors", &I::sectors)
            // The drive's own field too (there 64 bits): here it must fit 32.
            .Number("blocks-per-drive", &I::blocksPerDrive)
            .Number("blocks-on-volume", &I::blocksOnVolume)
            .Number("property", &I::property)
            .Number("bios-flags", &I::biosFlags)
            .Number("backup-timestamp", &I::backupTimestamp)
            .Number("cache-bits", &I::cacheBits)
            .Number("cache-other-unit", &I::cacheOtherUnit)
            .Number("blocks-left", &I::blocksLeft)
            .Number("drive-rebuilding", &I::driveRebuilding)
            .Number("spare-status", &I::spareStatus)
            .Number("encryption-flags", &I::encryptionFlags)
            .Custom("label",
                    [](const I& value, const I* fallback, XmlElement& element, const char* attribute) {
                        if (fallback == nullptr || value.label != fallback->label) {
                            element.Set(attribute, std::string(value.label.begin(), value.label.end()));
                        }
                    },
                    [](const std::string& text, I& value, std::string&, const char*) {
                        // The characters are taken byte for byte and this step reports no error,
                        // whatever the length of the text.
                        value.label = Bytes(text.begin(), text.end());
                        return true;
                    })
            .HexData("page83", &I::page83);
    return fields;
}

namespace {

constexpr size_t kConfigSize = 1024;
constexpr size_t kConfigAssignedDrives = 10;
constexpr size_t kConfigFaultToleranceMode = 12;
constexpr size_t kConfigDataOffset = 66;
constexpr size_t kConfigBlocksPerDrive = 78;
// The 64-bit partners of the two 32-bit fields above; PutWide fills them only for values the short
// fields cannot hold.
constexpr size_t kConfigExtendedDataOffset64 = 234;
constexpr size_t kConfigExtendedBlocksPerDrive64 = 242;
constexpr size_t kConfigMoreUnitFlags = 26;
constexpr size_t kConfigConfigurationFlags = 57;
constexpr size_t kConfigDataMap = 98;
constexpr size_t kConfigSpareMap = 114;
// These two hold the positions of the extended maps, not the maps themselves, and stay 0 while the
// 16-byte maps are in use.
constexpr size_t kConfigExtendedDataOffset = 250;
constexpr size_t kConfigExtendedSpareOffset = 252;
constexpr size_t kConfigFixedLength = 264;

constexpr size_t kStatusSize = 1536;
constexpr size_t kStatusUnitStatus = 0;
constexpr size_t kStatusBlocksLeft = 421;
constexpr size_t kStatusReplacementMap = 811;
// One byte for each of 128 drives, so this array covers 843 to 970.
constexpr size_t kStatusSpareToReplace = 843;
constexpr size_t kStatusBigBlocksLeft = 988;
constexpr size_t kStatusExtendedReplacementOffset = 1006;
constexpr size_t kStatusExtendedSpareToReplaceOffset = 1012;
constexpr size_t kStatusRedundantCabling = 1027;
constexpr size_t kStatusUnitFlags = 538;
constexpr size_t kStatusFailedMap = 539;
constexpr size_t kStatusActiveSpareMap = 827;
constexpr size_t kStatusExtendedFailedOffset = 1004;
constexpr size_t kStatusExtendedActiveSpareOffset = 1008;
constexpr size_t kStatusFixedLength = 1044;

// 256 words take the first 512 bytes, which leaves the total length at 516 clear of them.
constexpr size_t kPairSize = 1024;
constexpr size_t kPairTotalLength = 516;

// Writes the drives as a 16-byte map at `fixedMap`, or as an extended map at
// `extendedAt` with its position in the u16 at `offsetField`.
void PutMap(Bytes& reply, const LogicalDriveSpec& spec, const std::vector<unsigned>& drives,
            size_t fixedMap, size_t offsetField, size_t extendedAt) {
    // ExtendedLength uses the same limit of 128; the two must change together, or the callers'
    // offsets no longer match the maps written here.
    if (spec.maxPhysicalDrives <= 128) {
        for (unsigned drive : drives) {
            if (drive < 128) {
                SetReplyBit(reply, fixedMap, drive);
            }
        }
        return;
    }
    // Rounded up to whole bytes: 300 drives give 307 / 8 = 38 bytes.
    size_t length = (static_cast<size_t>(spec.maxPhysicalDrives) + 7) / 8;
    // The reply only ever grows here, so a map already placed further back is not cut off. The new
    // bytes are zero, meaning no drive is listed.
    if (reply.size() < extendedAt + length) {
        reply.resize(extendedAt + length, 0);
    }
    // The position is written even for an empty list. It fits 16 bits: with 65,535 drives a map
    // takes 8,192 bytes, and the last map of the status reply starts at 1536 + 2 * 8192 = 17920.
    PutReply16(reply, offsetField, static_cast<uint16_t>(extendedAt));
    for (unsigned drive : drives) {
        if (drive < spec.maxPhysicalDrives) {
            SetReplyBit(reply, extendedAt, drive);
        }
    }
}

// The low half goes first and the high half four bytes later, so 0x100000000 is stored as 0 and
// then 1.
void PutReply64(Bytes& reply, size_t offset, uint64_t value) {
    PutReply32(reply, offset, static_cast<uint32_t>(value));
    PutReply32(reply, offset + 4, static_cast<uint32_t>(value >> 32));
}

// A 32-bit field, or all ones there and the value in the 64-bit field.
void PutWide(Bytes& reply, size_t offset32, size_t offset64, uint64_t value) {
    // 0xFFFFFFFF itself also takes the long way, since all ones in the short field means "look in
    // the 64-bit field".
    if (value >= 0xFFFFFFFFull) {
        PutReply32(reply, offset32, 0xFFFFFFFFu);
        PutReply64(reply, offset64, value);
    } else {
        // The 64-bit field is left as it was, including anything the information fields put there.
        PutReply32(reply, offset32, static_cast<uint32_t>(value));
    }
}

// The size of one extended map, or 0 when the 16-byte maps are used; LogicalDriveStatusReply also
// takes the 0 as its test for the legacy form.
size_t ExtendedLength(const LogicalDriveSpec& spec) {
    return spec.maxPhysicalDrives <= 128 ? 0
                                         : (static_cast<size_t>(spec.maxPhysicalDrives) + 7) / 8;
}

} // namespace

Bytes LogicalDriveConfigReply(const LogicalDriveSpec& spec, bool original) {
    Bytes reply(kConfigSize, 0);
    const std::vector<unsigned>& data = original ? spec.originalDataDrives : spec.dataDrives;
    // A negative count means the size of the list chosen above, so the original reply counts the
    // original drives. An explicit count goes into both replies, whatever the lists hold.
    int assigned = spec.assignedDrives < 0 ? static_cast<int>(data.size()) : spec.assignedDrives;
    PutReply16(reply, kConfigAssignedDrives, static_cast<uint16_t>(assigned));
    reply[kConfigMoreUnitFlags] = spec.moreUnitFlags;
    reply[kConfigConfigurationFlags] = original ? 0 : spec.configurationFlags;
    size_t length = ExtendedLength(spec);
    // The data map follows the fixed part and the spare map follows the data map. For 300 drives
    // they start at 1024 and 1062 and the total length is 1100; up to 128 drives the length is 0
    // and the total stays 1024.
    PutMap(reply, spec, data, kConfigDataMap, kConfigExtendedDataOffset, kConfigSize);
    PutMap(reply, spec, spec.spareDrives, kConfigSpareMap, kConfigExtendedSpareOffset,
           kConfigSize + length);
    PutReply32(reply, kLogicalDriveConfigTotalLength,
               static_cast<uint32_t>(kConfigSize + 2 * length));
    PutReply32(reply, kConfigFixedLength, static_cast<uint32_t>(kConfigSize));
    // The original configuration carries none of the information fields, but the layout fields
    // below go into both replies.
    if (!original) {
        PutConfigurationInfo(reply, spec.info);
    }
    // The layout fields, where set, over the information fields they share
    // offsets with.
    if (spec.faultToleranceMode != 0) {
        PutReply16(reply, kConfigFaultToleranceMode, spec.faultToleranceMode);
    }
    if (spec.dataOffset != 0) {
        PutWide(reply, kConfigDataOffset, kConfigExtendedDataOffset64, spec.dataOffset);
    }
    if (spec.blocksPerDrive != 0) {
        PutWide(reply, kConfigBlocksPerDrive, kConfigExtendedBlocksPerDrive64, spec.blocksPerDrive);
    }
    return reply;
}

Bytes LogicalDriveStatusReply(const LogicalDriveSpec& spec) {
    Bytes reply(kStatusSize, 0);
    reply[kStatusUnitStatus] = spec.unitStatus;
    reply[kStatusUnitFlags] = spec.unitFlags;
    size_t length = ExtendedLength(spec);
    // The three extended maps lie end to end in the order failed, active spare, replacement. For
    // 300 drives they start at 1536, 1574 and 1612, and the words after them at 1650.
    PutMap(reply, spec, spec.failedDrives, kStatusFailedMap, kStatusExtendedFailedOffset,
           kStatusSize);
    PutMap(reply, spec, spec.activeSpares, kStatusActiveSpareMap,
           kStatusExtendedActiveSpareOffset, kStatusSize + length);
    PutMap(reply, spec, spec.replacementDrives, kStatusReplacementMap,
           kStatusExtendedReplacementOffset, kStatusSize + 2 * length);
    // Spare-to-replace: a byte per drive in the fixed part, or a word per
    // drive after the extended maps.
    const size_t words = kStatusSize + 3 * length;
    // The words are sized for the controller's maximum and not for the pairs given: 300 drives add
    // 600 bytes, making the reply 2250 bytes long.
    if (length != 0) {
        PutReply16(reply, kStatusExtendedSpareToReplaceOffset, static_cast<uint16_t>(words));
        reply.resize(words + 2 * static_cast<size_t>(spec.maxPhysicalDrives), 0);
    }
    // Spares outside the array in use are skipped, and if a spare is listed twice the later pair
    // wins.
    for (const auto& entry : spec.spareToReplace) {
        if (length == 0 && entry.first < 128) {
            reply[kStatusSpareToReplace + entry.first] = static_cast<uint8_t>(entry.second);
        } else if (length != 0 && entry.first < spec.maxPhysicalDrives) {
            PutReply16(reply, words + 2 * entry.first, entry.second);
        }
    }
    // Taken after the maps and words have been added, and before PutStatusInfo, which raises this
    // same field for the parts it appends.
    PutReply32(reply, kLogicalDriveStatusTotalLength, static_cast<uint32_t>(reply.size()));
    PutReply32(reply, kStatusFixedLength, static_cast<uint32_t>(kStatusSize));
    PutStatusInfo(reply, spec.info, spec.maxPhysicalDrives, kLogicalDriveStatusTotalLength);
    // The progress fields, where set, over the information fields they share
    // offsets with.
    if (spec.blocksLeftToRecover != 0) {
        PutReply32(reply, kStatusBlocksLeft, spec.blocksLeftToRecover);
    }
    if (spec.bigBlocksLeftToRecover != 0) {
        PutReply64(reply, kStatusBigBlocksLeft, spec.bigBlocksLeftToRecover);
    }
    if (spec.redundantCablingFlags != 0) {
        reply[kStatusRedundantCabling] = spec.redundantCablingFlags;
    }
    return reply;
}

Bytes MirrorPairReply(const std::vector<std::pair<unsigned, uint16_t>>& entries) {
    Bytes reply(kPairSize, 0);
    for (const auto& entry : entries) {
        // Drive 255 ends at byte 511; a higher number would run into the total length and the
        // bytes beyond, so it is ignored.
        if (entry.first < 256) {
            PutReply16(reply, 2 * entry.first, entry.second);
        }
    }
    PutReply32(reply, kPairTotalLength, static_cast<uint32_t>(kPairSize));
    return reply;
}

// Both counts are written as given; for 300 logical drives the caller passes 255 and 300.
Bytes IdentifyWithLogicalDriveCount(uint8_t configured, uint16_t extended) {
    Bytes reply(1024, 0);
    reply[kIdentifyConfiguredLogicalDrives] = configured;
    PutReply16(reply, kIdentifyExtendedLogicalUnitCount, extended);
    return reply;
}

// Creates the table of each opcode up front. Set and SetPairs look tables up without a check, so
// they need an object that came from here.
std::shared_ptr<LogicalDriveReplies> LogicalDriveReplies::Attach(ArrayController& controller) {
    std::shared_ptr<LogicalDriveReplies> replies = std::make_shared<LogicalDriveReplies>();
    for (uint8_t opcode :
         {CONTROLLER_SENSE_LOGICAL_DRIVE_CONFIG, CONTROLLER_SENSE_ORIGINAL_CONFIG,
          CONTROLLER_SENSE_LOGICAL_DRIVE_STATUS, CONTROLLER_SENSE_MIRROR_PAIRS,
          CONTROLLER_IDENTIFY_LOGICAL_DRIVE}) {
        replies->tables_[opcode] = SenseReplyTable::Attach(controller, opcode);
    }
    return replies;
}

// Builds four replies from one spec, which keeps them consistent with each other. Mirror pairs are
// not part of the spec and need SetPairs.
void LogicalDriveReplies::Set(uint16_t unit, const LogicalDriveSpec& spec) {
    tables_[CONTROLLER_SENSE_LOGICAL_DRIVE_CONFIG]->Set(LogicalDriveConfigReply(spec, false), unit);
    tables_[CONTROLLER_SENSE_ORIGINAL_CONFIG]->Set(LogicalDriveConfigReply(spec, true), unit);
    tables_[CONTROLLER_SENSE_LOGICAL_DRIVE_STATUS]->Set(LogicalDriveStatusReply(spec), unit);
    tables_[CONTROLLER_IDENTIFY_LOGICAL_DRIVE]->Set(IdentifyLogicalDriveReply(spec.info), unit);
}

void LogicalDriveReplies::SetPairs(uint16_t unit,
                                   const std::vector<std::pair<unsigned, uint16_t>>& entries) {
    tables_[CONTROLLER_SENSE_MIRROR_PAIRS]->Set(MirrorPairReply(entries), unit);
}

void LogicalDriveReplies::Fail(uint16_t unit, uint8_t opcode) {
    // find is used instead of the index operator so that an opcode without a table is ignored and
    // no empty entry is added to the map.
    auto table = tables_.find(opcode);
    if (table != tables_.end()) {
        table->second->Remove(unit);
    }
}

} // namespace Sim
} // namespace Platform
