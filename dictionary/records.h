// The packed controller records: every structure of the controller command
// protocol as a C++ record, built from the one catalogue in
// "dictionary/catalogue/structures.def".
//
// Records are packed (no padding, no alignment); integers are unsigned and
// little-endian and are read in place on a little-endian host; a field of a
// structure type holds that structure in place and arrays hold their elements
// back to back. Structure and field names are those of the controller
// interface (IDENTIFY_CONTROLLER::dwDrivePresentMap). Most multi-byte fields
// are unaligned: copy a field into a local before passing it by reference or
// pointer (a reference to an unaligned field is undefined).
//
// For every field the header also defines a descriptor,
// Dictionary::Fields::<STRUCTURE>::<field>, carrying its offset and type, for
// the bounded reader of received records (dictionary/received_record.h).
// Every stated field offset, field size and structure size of the catalogue is
// checked here at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Dictionary {

// The element types of the catalogue.
using TA_BYTE = std::uint8_t;
using TA_WORD = std::uint16_t;
using TA_DWORD = std::uint32_t;
using TA_QWORD = std::uint64_t;
using TA_RESERVED = std::uint8_t;

#pragma pack(push, 1)

// The three element types that have no structure row of their own.

// A two-character port name ("1I", "2E").
struct portName {
    char name[2];
};

// An eight-character long port or connector name.
struct activeLongPortName {
    char name[8];
};

// The first eight bytes of standard SCSI INQUIRY data.
struct SCSI_DEVICE_INFO {
    TA_BYTE bPeripheralDeviceType; // qualifier (bits 7-5) and device type (bits 4-0)
    TA_BYTE bRemovableMedia;       // RMB in bit 7
    TA_BYTE bVersion;
    TA_BYTE bResponseDataFormat;   // NORMACA, HISUP and the response data format
    TA_BYTE bAdditionalLength;
    TA_BYTE bFlags5;
    TA_BYTE bFlags6;
    TA_BYTE bFlags7;
};

#define VASK_STRUCTURE(Name, Size) struct Name {
#define VASK_FIELD(Offset, Name, ElementType, Size) ElementType Name;
#define VASK_ARRAY(Offset, Name, ElementType, Count, Size) ElementType Name[Count];
#define VASK_END_STRUCTURE(Name) \
    }                            \
    ;
#include "dictionary/catalogue/structures.def"
#undef VASK_STRUCTURE
#undef VASK_FIELD
#undef VASK_ARRAY
#undef VASK_END_STRUCTURE

#pragma pack(pop)

static_assert(sizeof(portName) == 2, "portName is two characters");
static_assert(sizeof(activeLongPortName) == 8, "activeLongPortName is eight characters");
static_assert(sizeof(SCSI_DEVICE_INFO) == 8, "SCSI_DEVICE_INFO is eight bytes");

// A field of Record at a fixed offset, holding a T (a value type or an array
// type such as TA_BYTE[16]).
template <typename Record, typename T>
struct FieldAt {
    using RecordType = Record;
    using Type = T;
    static constexpr std::size_t size = sizeof(T);
    std::size_t offset;
};

namespace Fields {

// One namespace per structure with one descriptor per field. The descriptor
// carries the stated offset; the checks beside it hold the packed record to
// that offset and to the stated size of the field and of the structure.
#define VASK_STRUCTURE(Name, Size)       \
    namespace Name {                     \
    using Record = ::Dictionary::Name;   \
    static_assert(sizeof(Record) == (Size), "structure " #Name " differs from its stated size");
#define VASK_FIELD(Offset, Name, ElementType, Size)                                              \
    static_assert(offsetof(Record, Name) == (Offset), "field " #Name " is not at its stated offset"); \
    static_assert(sizeof(Record::Name) == (Size), "field " #Name " differs from its stated size");    \
    inline constexpr FieldAt<Record, decltype(Record::Name)> Name{Offset};
#define VASK_ARRAY(Offset, Name, ElementType, Count, Size) VASK_FIELD(Offset, Name, ElementType, Size)
#define VASK_END_STRUCTURE(Name) }
#include "dictionary/catalogue/structures.def"
#undef VASK_STRUCTURE
#undef VASK_FIELD
#undef VASK_ARRAY
#undef VASK_END_STRUCTURE

} // namespace Fields

} // namespace Dictionary
