// The dictionary's tables and adds: names and type texts as stored, adds that
// find nothing or find the table full, and the process-wide one-time build
// with its command-timing flag.
#include "dictionary/structure_dictionary.h"

#include "foundation/log.h"
#include "foundation/shared_ptr.h"
#include "sysmod/scsi_status.h"
#include "tests/support/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using Dictionary::StructureDictionary;

// Covers what the dictionary does with names, type texts and full tables, and then how the
// process-wide dictionary is built. The table tests each start from an empty StructureDictionary
// of their own, add rows by hand and read them back, so they do not depend on each other. Refused
// adds return nothing and are seen through unchanged counts and the captured log. The build test
// alone uses the process-wide functions and needs them untouched before it starts.
std::unique_ptr<StructureDictionary> EmptyDictionary() {
    return std::unique_ptr<StructureDictionary>(new StructureDictionary());
}

// Lines logged at mask 1 since the last call (one capture for the process:
// log registrations cannot be removed).
std::string TakeMask1Log() {
    // The log holds the stream through the shared pointer and the registration stays, so the raw
    // pointer kept here remains valid. Registration happens on the first call, so lines logged
    // before that are not captured.
    static TestSupport::MemoryStream* stream = [] {
        TestSupport::MemoryStream* created = new TestSupport::MemoryStream();
        Common::Log().AddStream(1, Common::shared_ptr<Common::OutputStream>(created));
        return created;
    }();
    std::string text = stream->text;
    // Emptied after the copy, so the next call returns only what was logged in between.
    stream->text.clear();
    return text;
}

TEST(StructureDictionaryTables, TypeTextsLoseOnlyTheTaPrefix) {
    struct Case {
        const char* passed;
        const char* stored;
    };
    // The prefix is the three characters TA_ in capitals at the start. Texts shorter than that
    // stay whole, TA_ alone leaves an empty text, and the array mark is kept.
    const Case kCases[] = {
        {"TA_DWORD []", "DWORD []"},
        {"TA_BYTE", "BYTE"},
        {"TA_RESERVED", "RESERVED"},
        {"TA_", ""},
        {"char []", "char []"},
        {"portName []", "portName []"},
        {"SENSE_FEATURE_PAGE_HEADER", "SENSE_FEATURE_PAGE_HEADER"},
        {"TA", "TA"},
        {"T", "T"},
        {"", ""},
        {"ta_WORD", "ta_WORD"},
    };
    std::unique_ptr<StructureDictionary> dictionary = EmptyDictionary();
    dictionary->AddStructure("S");
    uint64_t offset = 0;
    const uint64_t size = 1;
    for (const Case& c : kCases) {
        dictionary->AddStructureField("S", "f", offset, size, c.passed);
        ++offset;
    }
    ASSERT_EQ(dictionary->FieldCount(), sizeof(kCases) / sizeof(kCases[0]));
    for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
        EXPECT_STREQ(dictionary->Field(i).type, kCases[i].stored) << kCases[i].passed;
        // The offset variable goes on changing after each add, so this also shows that a row keeps
        // the value it was given. All rows share the name f, and repeated field names are
        // accepted.
        EXPECT_EQ(dictionary->Field(i).offset, i);
    }

    // A type text longer than 63 characters keeps its first 63.
    const std::string longType = "TA_" + std::string(70, 'x');
    dictionary->AddStructureField("S", "g", offset, size, longType.c_str());
    EXPECT_EQ(std::string(dictionary->Field(dictionary->FieldCount() - 1).type), std::string(63, 'x'));
}

TEST(StructureDictionaryTables, NamesKeepSixtyThreeCharactersAndLongerOnesAreNotFoundAgain) {
    // One name that just fits, one that is a character too long and one that is seven too long.
    // Each uses its own letter, so the rows still differ after the cut.
    const std::string name63(63, 'A');
    const std::string name64 = std::string(63, 'B') + "C";
    const std::string name70 = std::string(63, 'D') + "EEEEEEE";
    std::unique_ptr<StructureDictionary> dictionary = EmptyDictionary();
    dictionary->AddStructure(name63.c_str());
    dictionary->AddStructure(name64.c_str());
    dictionary->AddStructure(name70.c_str());
    ASSERT_EQ(dictionary->StructureCount(), 3u);

    // Every row is zero past its name.
    for (size_t i = 0; i < 3; ++i) {
        const char* row = dictionary->Structure(i).name;
        EXPECT_EQ(std::strlen(row), 63u);
        // The 64th byte is the terminator, which is why 63 characters are the most a name can
        // keep.
        EXPECT_EQ(row[63], '\0');
    }
    EXPECT_EQ(dictionary->Structure(0).name, name63);
    EXPECT_EQ(dictionary->Structure(1).name, name64.substr(0, 63));
    EXPECT_EQ(dictionary->Structure(2).name, name70.substr(0, 63));

    const uint64_t offset = 0;
    const uint64_t size = 8;
    dictionary->AddStructureField(name63.c_str(), "dwValue", offset, size, "TA_QWORD");
    dictionary->SetStructureSize(name63.c_str(), size);
    EXPECT_EQ(dictionary->FieldCount(), 1u);
    EXPECT_EQ(dictionary->Field(0).structureIndex, 0u);
    EXPECT_EQ(dictionary->Structure(0).size, 8u);

    // Added under 64 or more characters: the name given again does not match
    // the cut row, so nothing attaches to it.
    for (const std::string& name : {name64, name70}) {
        dictionary->AddStructureField(name.c_str(), "dwValue", offset, size, "TA_QWORD");
        dictionary->SetStructureSize(name.c_str(), size);
        // The full 64 or 70 characters are compared with the 63 stored, so the lookup misses and
        // both calls above have no effect.
        EXPECT_EQ(dictionary->FindStructure(name.c_str()), -1);
    }
    EXPECT_EQ(dictionary->FieldCount(), 1u);
    EXPECT_EQ(dictionary->Structure(1).size, 0u);
    EXPECT_EQ(dictionary->Structure(2).size, 0u);
    // The 63-character prefix itself finds the cut row.
    EXPECT_EQ(dictionary->FindStructure(name64.substr(0, 63).c_str()), 1);

    // A field name is cut the same way.
    dictionary->AddStructureField(name63.c_str(), name70.c_str(), offset, size, "TA_QWORD");
    EXPECT_EQ(std::string(dictionary->Field(1).name), name70.substr(0, 63));
}

TEST(StructureDictionaryTables, AddsForAnUnknownStructureChangeNothing) {
    std::unique_ptr<StructureDictionary> dictionary = EmptyDictionary();
    dictionary->AddStructure("KNOWN");
    const uint64_t offset = 0;
    const uint64_t size = 4;
    dictionary->AddStructureField("UNKNOWN", "dwField", offset, size, "TA_DWORD");
    // Near misses on both sides, one character more and one less than KNOWN, rule out a match by
    // prefix. The null name further down counts as unknown too.
    dictionary->AddStructureField("KNOWN_", "dwField", offset, size, "TA_DWORD");
    dictionary->AddStructureField("KNOW", "dwField", offset, size, "TA_DWORD");
    dictionary->AddStructureField(nullptr, "dwField", offset, size, "TA_DWORD");
    dictionary->SetStructureSize("UNKNOWN", size);
    EXPECT_EQ(dictionary->FieldCount(), 0u);
    EXPECT_EQ(dictionary->Structure(0).size, 0u);
    EXPECT_EQ(dictionary->StructureCount(), 1u);

    // With two rows of one name, the first takes the fields and the size.
    dictionary->AddStructure("KNOWN");
    dictionary->AddStructureField("KNOWN", "dwField", offset, size, "TA_DWORD");
    dictionary->SetStructureSize("KNOWN", size);
    EXPECT_EQ(dictionary->Field(0).structureIndex, 0u);
    EXPECT_EQ(dictionary->Structure(0).size, 4u);
    EXPECT_EQ(dictionary->Structure(1).size, 0u);
}

TEST(StructureDictionaryTables, FullTablesRefuseAndLogWithoutWritingPastThem) {
    std::unique_ptr<StructureDictionary> dictionary = EmptyDictionary();
    for (size_t i = 0; i < Dictionary::MAX_DICTIONARY_STRUCTURES; ++i) {
        dictionary->AddStructure(("S" + std::to_string(i)).c_str());
    }
    ASSERT_EQ(dictionary->StructureCount(), 256u);
    // Registers the capture if this is its first use and drops earlier lines, so the checks below
    // see only the refusals.
    TakeMask1Log();
    dictionary->AddStructure("ONE_TOO_MANY");
    EXPECT_EQ(dictionary->StructureCount(), 256u);
    EXPECT_EQ(dictionary->FindStructure("ONE_TOO_MANY"), -1);
    // The last valid row still has its own name, so the refused add did not overwrite it.
    EXPECT_STREQ(dictionary->Structure(255).name, "S255");
    EXPECT_NE(TakeMask1Log().find("AddStructure: structure table full (256 structures), ONE_TOO_MANY refused"),
              std::string::npos);

    const uint64_t size = 1;
    // The offset equals the row number, which lets the last accepted row be recognised afterwards
    // by its 2559.
    for (uint64_t i = 0; i < Dictionary::MAX_DICTIONARY_FIELDS; ++i) {
        dictionary->AddStructureField("S7", "bField", i, size, "TA_BYTE");
    }
    ASSERT_EQ(dictionary->FieldCount(), 2560u);
    const uint64_t last = 2560;
    // S7 exists, so it is the full field table that refuses this add and not an unknown structure
    // name.
    dictionary->AddStructureField("S7", "bLate", last, size, "TA_BYTE");
    EXPECT_EQ(dictionary->FieldCount(), 2560u);
    EXPECT_STREQ(dictionary->Field(2559).name, "bField");
    EXPECT_EQ(dictionary->Field(2559).offset, 2559u);
    EXPECT_NE(TakeMask1Log().find("AddStructureField: field table full (2560 fields), S7.bLate refused"),
              std::string::npos);
    // Sizes still attach to existing rows.
    dictionary->SetStructureSize("S7", last);
    EXPECT_EQ(dictionary->Structure(7).size, 2560u);
}

// The only test that touches the process-wide dictionary and the transport
// layer's timing flag, both set once per process.
TEST(StructureDictionaryBuild, FirstBuildCountsAndItsTimingFlagStays) {
    // Asserted first because the counts below hold only if nothing in this process has built or
    // added to the shared dictionary before.
    ASSERT_FALSE(Dictionary::IsStructureDictionaryBuilt());
    // Asking for the dictionary does not build it: before the build it is there but empty.
    EXPECT_EQ(Dictionary::GetStructureDictionary().StructureCount(), 0u);
    ASSERT_FALSE(Interface::SysMod::IsCommandTimingOn());

    const bool on = true;
    // The timing switch is handed in as a function, and this call turns on both the dictionary's
    // own flag and the one in SysMod.
    Dictionary::BuildStructureDictionary(on, &Interface::SysMod::SetCommandTimingOnce);
    const Dictionary::StructureDictionary& dictionary = Dictionary::GetStructureDictionary();
    EXPECT_TRUE(Dictionary::IsStructureDictionaryBuilt());
    EXPECT_EQ(dictionary.StructureCount(), 139u);
    EXPECT_EQ(dictionary.FieldCount(), 1498u);
    EXPECT_TRUE(Dictionary::StructureDictionaryCommandTiming());
    EXPECT_TRUE(Interface::SysMod::IsCommandTimingOn());
    EXPECT_STREQ(dictionary.Structure(0).name, "NO_PAYLOAD");
    EXPECT_STREQ(dictionary.Structure(138).name, "SENSE_FEATURE_PAGE_E_COMMAND_SUB_PAGE_4_ID_CONTROLLER");

    const bool off = false;
    // Later builds are ignored, the flag included, and a null setter is accepted by then. Since
    // adds do not reject duplicate names, a second real build would give 278 structures instead of
    // 139.
    Dictionary::BuildStructureDictionary(off, &Interface::SysMod::SetCommandTimingOnce);
    Dictionary::BuildStructureDictionary(off, nullptr);
    EXPECT_EQ(dictionary.StructureCount(), 139u);
    EXPECT_EQ(dictionary.FieldCount(), 1498u);
    EXPECT_TRUE(Dictionary::StructureDictionaryCommandTiming());
    EXPECT_TRUE(Interface::SysMod::IsCommandTimingOn());

    // The process-wide adds reach the same tables.
    Dictionary::AddStructure("EXTRA_RECORD");
    const uint64_t offset = 0;
    const uint64_t size = 2;
    Dictionary::AddStructureField("EXTRA_RECORD", "wValue", offset, size, "TA_WORD");
    Dictionary::SetStructureSize("EXTRA_RECORD", size);
    EXPECT_EQ(dictionary.StructureCount(), 140u);
    EXPECT_EQ(dictionary.FieldCount(), 1499u);
    EXPECT_EQ(dictionary.Structure(139).size, 2u);
    EXPECT_STREQ(dictionary.Field(1498).type, "WORD");
}

} // namespace
