// The controller structure dictionary: a process-wide table naming every
// controller structure (name and total size) and its fields (name, byte
// offset, size and element type).
//
// The library's set-up builds it once with BuildStructureDictionary, which
// also stores the process-wide command-timing flag. After the build the tables
// never change. The catalogue it enters is the one the packed records of
// "dictionary/records.h" are built from (dictionary/catalogue/structures.def).
//
// The tables are fixed: 256 structure rows and 2,560 field rows. An add past
// either table is refused and logged at mask 1; nothing is written past them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Dictionary {

constexpr std::size_t MAX_DICTIONARY_STRUCTURES = 256;
constexpr std::size_t MAX_DICTIONARY_FIELDS = 2560;
// Room of a name or type text, NUL included: 63 characters are significant.
constexpr std::size_t DICTIONARY_TEXT_LENGTH = 64;

struct DictionaryStructure {
    char name[DICTIONARY_TEXT_LENGTH]; // NUL-terminated, the rest zero
    uint64_t size;                     // total size in bytes, 0 until set
};

struct DictionaryField {
    uint64_t structureIndex; // row of the structure the field belongs to
    char name[DICTIONARY_TEXT_LENGTH];
    uint64_t offset; // from the start of the structure
    uint64_t size;   // of the whole field (all elements of an array)
    char type[DICTIONARY_TEXT_LENGTH]; // element type, " []" appended for an array
};

// The two tables and their counts. The process has one (see below); tests
// make their own. Zero-filled when constructed; large, so keep instances in
// static or heap storage.
class StructureDictionary {
public:
    // Appends a structure row of size 0 named by the first 63 characters of
    // the name. Refused (logged) when the table is full.
    void AddStructure(const char* name);

    // Appends a field row to the first structure whose name equals the given
    // one over 64 characters; nothing when there is none (a name of 64 or
    // more characters never matches). A type text beginning "TA_" is stored
    // without those three characters. Refused (logged) when the table is full.
    void AddStructureField(const char* structureName, const char* fieldName, const uint64_t& offset,
                           const uint64_t& size, const char* type);

    // Records the size of the first structure of that name; nothing when
    // there is none.
    void SetStructureSize(const char* structureName, const uint64_t& size);

    // Adds the whole catalogue, structure by structure in dictionary order,
    // each field at the running offset.
    void AddCatalogue();

    uint64_t StructureCount() const { return structureCount; }
    uint64_t FieldCount() const { return fieldCount; }
    // Rows at or past the count are zero-filled.
    const DictionaryStructure& Structure(std::size_t index) const { return structures[index]; }
    const DictionaryField& Field(std::size_t index) const { return fields[index]; }

    // Row of the first structure of that name, or -1.
    int64_t FindStructure(const char* name) const;

private:
    DictionaryStructure structures[MAX_DICTIONARY_STRUCTURES] = {};
    uint64_t structureCount = 0;
    DictionaryField fields[MAX_DICTIONARY_FIELDS] = {};
    uint64_t fieldCount = 0;
};

// Stores the command-timing flag where the command transports read it. The
// setter of the transport layer (Interface::SysMod::SetCommandTimingOnce) has
// this shape; the set-up passes it, so this layer needs nothing above the
// foundation.
using CommandTimingStore = bool (*)(bool on);

// The process-wide dictionary. On the first call of the process: marks the
// dictionary built, keeps the command-timing flag, hands it to
// storeCommandTiming (when given) and adds the whole catalogue. Every later
// call returns at once and changes nothing, the flag included.
void BuildStructureDictionary(const bool& commandTiming, CommandTimingStore storeCommandTiming);

// The process-wide table's adds, as StructureDictionary's.
void AddStructure(const char* name);
void AddStructureField(const char* structureName, const char* fieldName, const uint64_t& offset,
                       const uint64_t& size, const char* type);
void SetStructureSize(const char* structureName, const uint64_t& size);

// Read-only views of the process-wide state.
const StructureDictionary& GetStructureDictionary();
bool IsStructureDictionaryBuilt();
// The command-timing flag kept by the first build (false before it).
bool StructureDictionaryCommandTiming();

} // namespace Dictionary
