/*
 * Expands the structure catalogue into a constant array of entries and walks it to fill two flat
 * tables, one of structures and one of fields. Each field row points to its structure by row
 * index, so a structure must be added before its fields. The free functions work on one
 * process-wide instance, which BuildStructureDictionary fills a single time behind a flag.
 */
#include "dictionary/structure_dictionary.h"

#include "dictionary/records.h"
#include "foundation/log.h"

#include <cstring>

namespace Dictionary {

namespace {

// Copies at most 63 characters of text into a zero-filled 64-character slot.
void CopyText(char (&slot)[DICTIONARY_TEXT_LENGTH], const char* text) {
    // Clearing first matters: strncpy writes no terminator when it copies the full 63 characters,
    // so the zero left in the last byte ends the text.
    std::memset(slot, 0, sizeof(slot));
    if (text != nullptr) {
        std::strncpy(slot, text, DICTIONARY_TEXT_LENGTH - 1);
    }
}

// Returns a pointer into the same text, without copying: "TA_WORD []" becomes "WORD []", while
// "portName" comes back unchanged.
const char* WithoutTypePrefix(const char* type) {
    if (type != nullptr && std::strncmp(type, "TA_", 3) == 0) {
        return type + 3;
    }
    return type;
}

// One line of the catalogue as the builder walks it.
enum class EntryKind { Structure, Field, End };

// The name and type pointers refer to string literals made by the macros below, so they stay valid
// for the whole process.
struct CatalogueEntry {
    EntryKind kind;
    const char* name; // structure name (Structure, End) or field name
    uint64_t size;    // stated size of the structure or the field
    const char* type; // field type text as passed to AddStructureField
};

// The sizes here are the catalogue's stated ones, which records.h holds equal
// to the packed records at compile time.
const CatalogueEntry kCatalogue[] = {
#define VASK_STRUCTURE(Name, Size) {EntryKind::Structure, #Name, (Size), nullptr},
#define VASK_FIELD(Offset, Name, ElementType, Size) {EntryKind::Field, #Name, (Size), #ElementType},
#define VASK_ARRAY(Offset, Name, ElementType, Count, Size) \
    {EntryKind::Field, #Name, (Size), #ElementType " []"},
#define VASK_END_STRUCTURE(Name) {EntryKind::End, #Name, 0, nullptr},
#include "dictionary/catalogue/structures.def"
#undef VASK_STRUCTURE
#undef VASK_FIELD
#undef VASK_ARRAY
#undef VASK_END_STRUCTURE
};

} // namespace

int64_t StructureDictionary::FindStructure(const char* name) const {
    if (name == nullptr) {
        return -1;
    }
    for (uint64_t i = 0; i < structureCount; ++i) {
        // Comparing 64 characters includes the terminator of a stored 63-character name. A longer
        // name with the same first 63 characters therefore differs at the last position and is not
        // matched.
        if (std::strncmp(structures[i].name, name, DICTIONARY_TEXT_LENGTH) == 0) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

void StructureDictionary::AddStructure(const char* name) {
    if (structureCount >= MAX_DICTIONARY_STRUCTURES) {
        Common::Log().Printf(1, "AddStructure: structure table full (%zu structures), %.63s refused",
                             MAX_DICTIONARY_STRUCTURES, name != nullptr ? name : "");
        return;
    }
    // Duplicates are not checked: a second row of the same name is stored, but lookups by name
    // keep reaching the first.
    DictionaryStructure& row = structures[structureCount];
    CopyText(row.name, name);
    row.size = 0;
    ++structureCount;
}

void StructureDictionary::AddStructureField(const char* structureName, const char* fieldName,
                                            const uint64_t& offset, const uint64_t& size,
                                            const char* type) {
    // The lookup comes before the capacity test, so a field of an unknown structure is dropped
    // without a log line, and a null structure name never reaches the message below.
    int64_t structureIndex = FindStructure(structureName);
    if (structureIndex < 0) {
        return;
    }
    if (fieldCount >= MAX_DICTIONARY_FIELDS) {
        Common::Log().Printf(1, "AddStructureField: field table full (%zu fields), %.63s.%.63s refused",
                             MAX_DICTIONARY_FIELDS, structureName,
                             fieldName != nullptr ? fieldName : "");
        return;
    }
    DictionaryField& row = fields[fieldCount];
    // Storing the index is sound because rows are only appended, never moved or removed.
    row.structureIndex = static_cast<uint64_t>(structureIndex);
    CopyText(row.name, fieldName);
    row.offset = offset;
    row.size = size;
    CopyText(row.type, WithoutTypePrefix(type));
    ++fieldCount;
}

void StructureDictionary::SetStructureSize(const char* structureName, const uint64_t& size) {
    int64_t structureIndex = FindStructure(structureName);
    if (structureIndex >= 0) {
        structures[structureIndex].size = size;
    }
}

void StructureDictionary::AddCatalogue() {
    const char* structureName = nullptr;
    uint64_t offset = 0;
    uint64_t structureSize = 0;
    for (const CatalogueEntry& entry : kCatalogue) {
        switch (entry.kind) {
        case EntryKind::Structure:
            structureName = entry.name;
            structureSize = entry.size;
            // The row must exist before the field entries that follow, since AddStructureField
            // looks the structure up by name.
            AddStructure(structureName);
            offset = 0;
            break;
        case EntryKind::Field:
            AddStructureField(structureName, entry.name, offset, entry.size, entry.type);
            offset += entry.size;
            break;
        case EntryKind::End:
            // The end entry carries size 0, so the size remembered from the opening entry is used.
            // Until this call the row's size reads 0.
            SetStructureSize(structureName, structureSize);
            break;
        }
    }
}

namespace {

struct ProcessDictionary {
    StructureDictionary tables;
    bool built = false;
    bool commandTiming = false;
};

// Static storage, zero at load; no lock: the set-up builds it once on the
// calling thread before any other library thread exists.
ProcessDictionary processDictionary;

} // namespace

void BuildStructureDictionary(const bool& commandTiming, CommandTimingStore storeCommandTiming) {
    if (processDictionary.built) {
        return;
    }
    // Set before the callback and the catalogue walk, so a nested call from the callback returns
    // at once. The flag therefore means that the build has started, not that the tables are full.
    processDictionary.built = true;
    processDictionary.commandTiming = commandTiming;
    if (storeCommandTiming != nullptr) {
        // The callback's bool result is ignored; the build continues either way.
        storeCommandTiming(commandTiming);
    }
    processDictionary.tables.AddCatalogue();
}

// These adds neither read nor set the built flag. Rows added before the build stay ahead of the
// catalogue's rows, which are appended after them.
void AddStructure(const char* name) {
    processDictionary.tables.AddStructure(name);
}

void AddStructureField(const char* structureName, const char* fieldName, const uint64_t& offset,
                       const uint64_t& size, const char* type) {
    processDictionary.tables.AddStructureField(structureName, fieldName, offset, size, type);
}

void SetStructureSize(const char* structureName, const uint64_t& size) {
    processDictionary.tables.SetStructureSize(structureName, size);
}

// The reference is to the live tables, not a snapshot, so later adds show through it.
const StructureDictionary& GetStructureDictionary() {
    return processDictionary.tables;
}

bool IsStructureDictionaryBuilt() {
    return processDictionary.built;
}

bool StructureDictionaryCommandTiming() {
    return processDictionary.commandTiming;
}

} // namespace Dictionary
