// SSD caching of logical units: support, version, the RAID levels it serves
// (feature page 1 sub-page 2, or identify feature bytes 6 and 7), the cache
// RAM information sense (opcode 0xC1, byte 1 = 1, parameter 0x30000) into a
// result of the worker's own, and the strip and stripe limits. Idle outside
// array mode; removes nothing. Support needs the process-wide SSD-caching
// capability byte.
//
// The limits are taken when wPageLength exceeds 15 and all four double words
// lie inside the 512-byte list; otherwise they stay absent.
#include "operations/controllers/info/controller_info_workers.h"
#include "operations/controllers/info/worker_support.h"

#include "bmic/named_commands.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/operation_return.h"
#include "schema/array_controller.h"
#include "sysmod/identification/capability_flags.h"

#include <cstdint>

namespace Operations {
namespace ControllerInfo {

namespace {

namespace F = Dictionary::Fields::IDENTIFY_CONTROLLER;
namespace R = Dictionary::Fields::LU_CACHE_RAM_INFO;

// With 7 bytes each, the records start at bytes 11, 18, 25 and 32, and the fourth ends before byte
// 39.
const std::size_t kAlgorithmRecords = 11; // first 7-byte record
const std::size_t kAlgorithmRecordSize = 7;

// The common form of both sources, so that publishing need not know which one was read.
// limitsPresent tells limits that were read from the zeros they start with.
struct CachingFlags {
    bool supported = false;
    bool raid1 = false, raid5 = false, raid6 = false, raid5WriteBack = false;
    Platform::BYTE version = 0;
    bool limitsPresent = false;
    std::uint32_t limits[4] = {0, 0, 0, 0}; // max strip, min strip, max stripe, min stripe
};

// Support is bit 5 here, and bits 1 to 4 are the levels. A byte of 0x26 means supported with RAID
// 1 and RAID 5, without RAID 6 or write-back.
CachingFlags FromFeatureRecord(const FeaturePages& pages) {
    CachingFlags flags;
    FeatureRecordBytes record(pages, 1, 2);
    const Platform::WORD length = record.Length();
    const Platform::BYTE bits = record.Byte(4, 1);
    flags.supported = length != 0 && BitOf(bits, 5);
    if (!flags.supported) {
        return flags;
    }
    flags.raid1 = BitOf(bits, 1);
    flags.raid5 = BitOf(bits, 2);
    flags.raid6 = BitOf(bits, 3);
    flags.raid5WriteBack = BitOf(bits, 4);
    // A shorter record leaves the version at 0 but keeps the level flags: unlike in FromIdentify,
    // they do not depend on the version.
    if (length > 2) {
        flags.version = record.Byte(6, 0);
    }
    // The four limits at record offsets 7, 11, 15 and 19: taken only when
    // all of them lie inside the list.
    if (length > 15 && record.InsideList(7, 16)) {
        // The order in the record is the order of the limits array, which ReadSSDCachingInfo
        // publishes by index. The fourth value starts at 7 + 4 x 3 = 19 and ends at byte 22, the
        // last of the 16 bytes tested.
        for (int i = 0; i < 4; ++i) {
            flags.limits[i] = record.DoubleWord(7 + 4 * i, 0);
        }
        flags.limitsPresent = true;
    }
    return flags;
}

// Here support is bit 0, not bit 5 as in the feature record; the level bits are the same. This
// source has no limits, so limitsPresent stays false.
CachingFlags FromIdentify(const IdentifyReply& identify) {
    CachingFlags flags;
    ReplyFields<Dictionary::IDENTIFY_CONTROLLER> reply(identify);
    const Platform::BYTE bits = reply.ByteOf(F::pbFeaturesSupported, 6);
    flags.supported = BitOf(bits, 0);
    if (!flags.supported) {
        return flags;
    }
    flags.version = reply.ByteOf(F::pbFeaturesSupported, 7);
    // Below version 2 the level bits are not used. A byte of 0x07 gives RAID 1 and RAID 5 with
    // version 2, but with version 1 only plain support.
    const bool levels = flags.version >= 2;
    flags.raid1 = levels && BitOf(bits, 1);
    flags.raid5 = levels && BitOf(bits, 2);
    flags.raid6 = levels && BitOf(bits, 3);
    flags.raid5WriteBack = levels && BitOf(bits, 4);
    return flags;
}

Core::AttributeValue U8(Platform::BYTE value) {
    return Core::AttributeValue(static_cast<unsigned char>(value));
}
Core::AttributeValue U32(std::uint32_t value) {
    return Core::AttributeValue(static_cast<unsigned int>(value));
}

// Sets the two memory figures first, then up to four algorithm records. Three bounds apply to the
// records: the valid length in the reply, the four rows of names, and the size of the buffer.
void PublishRamInfo(Schema::ArrayController& controller, const SenseControllerCacheRamInfo& sense) {
    // The command's buffer holds the RAM information layout.
    const auto& buffer = sense.GetBuffer();
    ReplyFields<Dictionary::LU_CACHE_RAM_INFO> reply(buffer.Bytes(),
                                                     static_cast<std::size_t>(buffer.ByteSize()));
    SetValue(controller, ATTR_NAME_SSD_CACHING_MEMORY_AVAILABLE,
             U32(reply.Get(R::dwMemoryAvailableForLUCacheBytes)));
    SetValue(controller, ATTR_NAME_SSD_CACHING_MEMORY_USED, U32(reply.Get(R::dwMemoryUsedForLUCacheBytes)));
    const Platform::WORD valid = reply.Get(R::wValidDataLength);
    // A valid length of 16 is the 9 bytes ahead of the first record plus one record of 7. So 16 to
    // 22 give one record, 23 gives two, and 44 would give five, which the next test cuts to four.
    // The check for less than 16 also keeps the unsigned subtraction from wrapping for lengths
    // below 9.
    std::size_t count = valid < 16 ? 0 : (valid - 9u) / 7u;
    if (count > 4) {
        count = 4;
    }
    // Row k belongs to record k, and the columns follow the order of the fields in a record. The
    // loop below pairs them by index, so a change of order here would publish values under wrong
    // names.
    static const char* const names[4][6] = {
        {ATTR_NAME_SSD_CACHING_ALGO0_TYPE, ATTR_NAME_SSD_CACHING_ALGO0_BYTES_PER_CACHE_LINE,
         ATTR_NAME_SSD_CACHING_ALGO0_FIXED_HEADER_SIZE, ATTR_NAME_SSD_CACHING_ALGO0_DATAVOLS_PER_CACHEVOL,
         ATTR_NAME_SSD_CACHING_ALGO0_MAXCACHEVOL_BITS, ATTR_NAME_SSD_CACHING_ALGO0_MAXDATAVOL_BITS},
        {ATTR_NAME_SSD_CACHING_ALGO1_TYPE, ATTR_NAME_SSD_CACHING_ALGO1_BYTES_PER_CACHE_LINE,
         ATTR_NAME_SSD_CACHING_ALGO1_FIXED_HEADER_SIZE, ATTR_NAME_SSD_CACHING_ALGO1_DATAVOLS_PER_CACHEVOL,
         ATTR_NAME_SSD_CACHING_ALGO1_MAXCACHEVOL_BITS, ATTR_NAME_SSD_CACHING_ALGO1_MAXDATAVOL_BITS},
        {ATTR_NAME_SSD_CACHING_ALGO2_TYPE, ATTR_NAME_SSD_CACHING_ALGO2_BYTES_PER_CACHE_LINE,
         ATTR_NAME_SSD_CACHING_ALGO2_FIXED_HEADER_SIZE, ATTR_NAME_SSD_CACHING_ALGO2_DATAVOLS_PER_CACHEVOL,
         ATTR_NAME_SSD_CACHING_ALGO2_MAXCACHEVOL_BITS, ATTR_NAME_SSD_CACHING_ALGO2_MAXDATAVOL_BITS},
        {ATTR_NAME_SSD_CACHING_ALGO3_TYPE, ATTR_NAME_SSD_CACHING_ALGO3_BYTES_PER_CACHE_LINE,
         ATTR_NAME_SSD_CACHING_ALGO3_FIXED_HEADER_SIZE, ATTR_NAME_SSD_CACHING_ALGO3_DATAVOLS_PER_CACHEVOL,
         ATTR_NAME_SSD_CACHING_ALGO3_MAXCACHEVOL_BITS, ATTR_NAME_SSD_CACHING_ALGO3_MAXDATAVOL_BITS},
    };
    // The records are read as bytes of the reply (the record fields of
    // algorithm k sit 7 x k bytes after those of algorithm 0).
    const unsigned char* bytes = buffer.Bytes();
    const std::size_t size = static_cast<std::size_t>(buffer.ByteSize());
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = kAlgorithmRecords + k * kAlgorithmRecordSize;
        // The count rests on a length stated by the reply, so each record is also held against the
        // real buffer size. The fourth one, at 32, needs at least 39 bytes.
        if (at + kAlgorithmRecordSize > size) {
            break;
        }
        const unsigned char* record = bytes + at;
        SetValue(controller, names[k][0], U8(record[0]));
        SetValue(controller, names[k][1], U8(record[1]));
        // The header size is the one two-byte field, low byte first: 0x00 followed by 0x02 is 512.
        // From here on the byte index is one ahead of the column.
        SetValue(controller, names[k][2],
                 Core::AttributeValue(static_cast<unsigned short>(record[2] | (record[3] << 8))));
        SetValue(controller, names[k][3], U8(record[4]));
        SetValue(controller, names[k][4], U8(record[5]));
        SetValue(controller, names[k][5], U8(record[6]));
    }
}

} // namespace

void ReadSSDCachingInfo(Schema::ArrayController& controller, const IdentifyReply& identify,
                        const FeaturePages& featurePages, bool featurePagesSupported) {
    if (!controller.IsArrayModeActive()) {
        return;
    }
    // The choice depends on whether feature pages are supported, not on whether the record is
    // there. A missing record means no support, without a second try through the identify bytes.
    const CachingFlags flags =
        featurePagesSupported ? FromFeatureRecord(featurePages) : FromIdentify(identify);
    // A controller that reports support is still published as unsupported while the process-wide
    // capability is zero. In that case no sense is sent and the other attributes are not set.
    const bool supported = flags.supported && Interface::SysMod::GetTesselCacheSupportCapability() != 0;
    PublishBoolean(controller, ATTR_NAME_SSD_CACHING_SUPPORTED, supported);
    if (!supported) {
        return;
    }
    SetValue(controller, ATTR_NAME_SSD_CACHING_VERSION, U8(flags.version));
    PublishBoolean(controller, ATTR_NAME_SSD_CACHING_RAID1_RAID10_ENABLED, flags.raid1);
    PublishBoolean(controller, ATTR_NAME_SSD_CACHING_RAID5_RAID50_ENABLED, flags.raid5);
    PublishBoolean(controller, ATTR_NAME_SSD_CACHING_RAID6_RAID60_ENABLED, flags.raid6);
    PublishBoolean(controller, ATTR_NAME_SSD_CACHING_RAID5_WRITEBACK_ENABLED, flags.raid5WriteBack);

    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    SenseControllerCacheRamInfo sense(0);
    // The return value is not used; the result alone decides. A failure costs the RAM information,
    // while the flags above and the limits below are published all the same.
    ExecuteAndRecordCommand(sense, controller, result);
    if (result.IsSuccess()) {
        PublishRamInfo(controller, sense);
    }
    // Without this test, limits that were not read would appear as sizes of 0 KB.
    if (flags.limitsPresent) {
        SetValue(controller, ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB, U32(flags.limits[0]));
        SetValue(controller, ATTR_NAME_SSD_CACHING_MIN_STRIP_SIZE_KB, U32(flags.limits[1]));
        SetValue(controller, ATTR_NAME_SSD_CACHING_MAX_STRIPE_SIZE_KB, U32(flags.limits[2]));
        SetValue(controller, ATTR_NAME_SSD_CACHING_MIN_STRIPE_SIZE_KB, U32(flags.limits[3]));
    }
}

} // namespace ControllerInfo
} // namespace Operations
