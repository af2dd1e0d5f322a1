/*
 * Feeds small Config.xml and vkpkg.xml files to the device configuration and tag readers, then
 * checks what lookups, the tag list and the log give. A test writes its input first, calls
 * createDeviceConfig, which reads the file under its fixed name, and asks for records by bucket
 * and key. The configuration outlives the call: once a load has succeeded later files are ignored,
 * while a failed load is tried again. A test that needs a second load after a success must
 * therefore reset the engine state first.
 */
#include "component/enclosureflash/discovery_info.h"
#include "component/enclosureflash/package_tags.h"

#include "engine_fixture.h"

#include <gtest/gtest.h>

namespace {

class DiscoveryInfoTest : public EngineTest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        UseLog();
    }

    // The reader takes the four fields by position, so their order here matters and their element
    // names do not. The texts go in unescaped: an argument with "&" or "<" would make the file
    // ill-formed.
    static std::string Device(const std::string& bucket, const std::string& name,
                              const std::string& payload, const std::string& version) {
        return "<Device><Type>" + bucket + "</Type><Name>" + name + "</Name><File>" + payload +
               "</File><Version>" + version + "</Version></Device>\n";
    }

    // The root must be spelled "Devices": with "devices" the load answers -1.
    void WriteConfig(const std::string& body) { WriteFile("Config.xml", "<Devices>\n" + body + "</Devices>\n"); }

    // "payload@version" of the record found, "-" for none.
    static std::string Lookup(int bucket, const std::string& key) {
        // The lookup also writes log lines, which LookupLogLines relies on. A record without a
        // version gives "s.bin@", so it cannot be mistaken for "-".
        const DiscoveryInfo::Record* record = GetDiscoveryInfo().getDevInfo(bucket, key);
        return record == nullptr ? "-" : record->payload + "@" + record->version;
    }
};

// Records are found newest first: SEP-A is given twice and the later a2.bin is returned. Bucket 0
// compares no names, so its last record, CTRL2, answers whatever key is asked for.
TEST_F(DiscoveryInfoTest, LaterDeviceWinsAndBucketZeroIgnoresTheKey) {
    WriteConfig(Device("1", "SEP-A", "a1.bin", "1.10") + Device("0", "CTRL", "c1.bin", "5.00") +
                Device("1", "SEP-A", "a2.bin", "2.00") + Device("1", "SEP-B", "b.bin", "3.00") +
                Device("0", "CTRL2", "c2.bin", "6.00") + Device("2", "OTHER", "o.bin", "1.00"));
    ASSERT_EQ(GetDiscoveryInfo().createDeviceConfig(), 0);
    EXPECT_TRUE(GetDiscoveryInfo().IsLoaded());

    EXPECT_EQ(Lookup(1, "SEP-A"), "a2.bin@2.00");
    EXPECT_EQ(Lookup(1, "SEP-B"), "b.bin@3.00");
    // CTRL exists only in bucket 0; a lookup in bucket 1 does not fall back to it.
    EXPECT_EQ(Lookup(1, "CTRL"), "-");
    EXPECT_EQ(Lookup(0, "anything"), "c2.bin@6.00");
    EXPECT_EQ(Lookup(0, ""), "c2.bin@6.00");
    EXPECT_EQ(Lookup(2, "OTHER"), "o.bin@1.00");
    // Buckets outside 0 to 2 have no records, and asking for one, even a negative one, must answer
    // none.
    EXPECT_EQ(Lookup(3, "OTHER"), "-");
    EXPECT_EQ(Lookup(-1, "OTHER"), "-");
}

TEST_F(DiscoveryInfoTest, KeysAndNamesAreTrimmedOfBlanksThenTabsAndCaseMatters) {
    WriteConfig(Device("1", "  SPACED  ", "s.bin", "1") + Device("1", "Upper", "u.bin", "1") +
                Device("1", "\t TABBLANK", "t.bin", "1"));
    ASSERT_EQ(GetDiscoveryInfo().createDeviceConfig(), 0);
    struct Case {
        const char* key;
        const char* found;
    };
    // Each trim runs once, blanks first. The key " \tSPACED\t " loses its outer blanks, then its
    // tabs, and becomes "SPACED"; the stored "  SPACED  " gets there with the first step alone.
    const Case cases[] = {
        {"SPACED", "s.bin@1"},
        {" \tSPACED\t ", "s.bin@1"},
        {"Upper", "u.bin@1"},
        {"upper", "-"},
        {"UPPER", "-"},
        {"TABBLANK", "-"},       // "\t TABBLANK" keeps its blank: blanks go before tabs
        {" TABBLANK", "-"},      // the key loses its blank, the name keeps it
        {"\t TABBLANK", "t.bin@1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lookup(1, c.key), c.found) << "[" << c.key << "]";
    }
}

TEST_F(DiscoveryInfoTest, FieldsByPositionBucketReadLikeDecimalAndOutOfRangeSkipped) {
    // Bucket texts are read up to the first character that is no digit, after an optional blank
    // and sign: " +1abc" is 1 and "Q" is 0. A missing fourth field leaves the version empty, and a
    // fifth is ignored.
    WriteFile("Config.xml",
              "<Devices>"
              "<Device><x>Q</x><y>LETTER</y><z>l.bin</z><w>9.9</w></Device>"
              "<Device><x> +1abc</x><y>SIGNED</y><z>s.bin</z></Device>"
              "<Device><x>7</x><y>FAR</y><z>f.bin</z><w>1</w></Device>"
              "<Device><x>-1</x><y>NEG</y><z>n.bin</z><w>1</w></Device>"
              "<Device><x>1</x><y>EXTRA</y><z>e.bin</z><w>2</w><v>ignored</v></Device>"
              "<Other><x>1</x><y>IGNORED</y></Other>"
              "<Device/>"
              "</Devices>");
    ASSERT_EQ(GetDiscoveryInfo().createDeviceConfig(), 0);
    // The empty Device is the newest bucket-0 record.
    const DiscoveryInfo::Record* zero = GetDiscoveryInfo().getDevInfo(0, "");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->deviceName, "");
    EXPECT_EQ(Lookup(1, "SIGNED"), "s.bin@");
    EXPECT_EQ(Lookup(1, "EXTRA"), "e.bin@2");
    EXPECT_EQ(Lookup(1, "IGNORED"), "-");
    for (const char* skipped : {"FAR", "NEG"}) {
        // Bucket 0 answers any key with its newest record, so a record alone proves nothing here;
        // its name has to be compared as well.
        for (int bucket = 0; bucket < 3; ++bucket) {
            const DiscoveryInfo::Record* record = GetDiscoveryInfo().getDevInfo(bucket, skipped);
            EXPECT_TRUE(record == nullptr || record->deviceName != skipped) << skipped;
        }
    }
    EXPECT_NE(LogText().find("Device FAR skipped: bucket 7 is not 0, 1 or 2\n"), std::string::npos);

    // The letter's bucket is 0: LETTER is the bucket-0 record behind the empty one.
    Log().logPath = "print.log";
    // The log has just been given a file of its own, so the load's lines stay out of the
    // comparison. Printing goes bucket by bucket, newest first, which puts EXTRA before SIGNED.
    GetDiscoveryInfo().PrintDevices();
    EXPECT_EQ(ReadFile("print.log"),
              "Dev Name:  PayLoad:  Version: \n"
              "Dev Name: LETTER PayLoad: l.bin Version: 9.9\n"
              "Dev Name: EXTRA PayLoad: e.bin Version: 2\n"
              "Dev Name: SIGNED PayLoad: s.bin Version: \n");
}

// A file cut anywhere, empty or binary yields no Devices element: the same
// error line and -1 as a missing file, and nothing configured.
TEST_F(DiscoveryInfoTest, AFileThatIsNotWellFormedYieldsNoDevices) {
    const std::string whole = "<?xml version=\"1.0\"?>\n<Devices>\n" +
                              Device("1", "SEP-A", "a.bin", "2.00") + "\n" +
                              Device("1", "SEP-B", "b.bin", "2.00") + "\n</Devices>\n";
    // In a record 28 characters stand before the name, so 30 back from "SEP-B" is two newlines
    // before its record. The first cut, at second + 3, therefore ends just after that record's
    // "<".
    const size_t second = whole.find("SEP-B") - 30;
    // The first three cuts still hold the whole SEP-A record, so they show that nothing read
    // before the error is kept. The binary text gives its length, 3 + 9 = 12, because it starts
    // with a NUL.
    const std::string cuts[] = {
        whole.substr(0, second + 3),                 // mid-tag
        whole.substr(0, whole.find("b.bin")),        // mid-record
        whole.substr(0, whole.find("</Devices>")),   // after the last record
        "",                                          // empty
        std::string("\x00\x01\xfe<Devices>", 12), // binary
    };
    for (const std::string& text : cuts) {
        SCOPED_TRACE(text);
        ResetEnclosureFlashForTesting();
        UseLog();
        ClearLog();
        WriteFile("Config.xml", text);
        EXPECT_EQ(GetDiscoveryInfo().createDeviceConfig(), -1);
        EXPECT_FALSE(GetDiscoveryInfo().IsLoaded());
        EXPECT_NE(LogText().find("Error: XML Error: XML data invalid. <Devices>"), std::string::npos);
        EXPECT_EQ(Lookup(1, "SEP-A"), "-");
    }
}

TEST_F(DiscoveryInfoTest, MissingFileGivesErrorLineAndIsRetriedOnTheNextCall) {
    EXPECT_EQ(GetDiscoveryInfo().createDeviceConfig(), -1);
    EXPECT_FALSE(GetDiscoveryInfo().IsLoaded());
    EXPECT_EQ(LogText(),
              "createDeviceConfig...\nConfig xml file: Config.xml\n"
              "Error: XML Error: XML data invalid. <Devices>");
    EXPECT_EQ(Lookup(1, "SEP"), "-");

    WriteFile("Config.xml", "<devices>" + Device("1", "SEP", "x.bin", "1") + "</devices>");
    EXPECT_EQ(GetDiscoveryInfo().createDeviceConfig(), -1);

    // The package name is the text of the first child in the last vkxml element: "vkpkg", neither
    // "vkfirst" nor "x".
    WriteConfig(Device("1", "SEP", "s.bin", "2.00") + "<vkxml><n>vkfirst</n></vkxml><vkxml><n>vkpkg</n><m>x</m></vkxml>");
    EXPECT_EQ(GetDiscoveryInfo().createDeviceConfig(), 0);
    EXPECT_EQ(Lookup(1, "SEP"), "s.bin@2.00");
    EXPECT_EQ(GetDiscoveryInfo().GetComponentXmlName(), "vkpkg");

    // Loaded once: a changed file is not read again.
    WriteConfig(Device("1", "SEP", "changed.bin", "3.00"));
    EXPECT_EQ(GetDiscoveryInfo().createDeviceConfig(), 0);
    EXPECT_EQ(Lookup(1, "SEP"), "s.bin@2.00");
}

TEST_F(DiscoveryInfoTest, VkxmlWithoutChildGivesEmptyPackageNameAndLaterOneWins) {
    // The second vkxml has text but no child element; it still replaces "first", with an empty
    // name.
    WriteConfig("<vkxml><n>first</n></vkxml><vkxml>text only</vkxml>");
    ASSERT_EQ(GetDiscoveryInfo().createDeviceConfig(), 0);
    EXPECT_EQ(GetDiscoveryInfo().GetComponentXmlName(), "");
}

TEST_F(DiscoveryInfoTest, LookupLogLines) {
    WriteConfig(Device("1", " SEP-A", "a.bin", "1") + Device("1", "SEP-B", "b.bin", "1"));
    ASSERT_EQ(GetDiscoveryInfo().createDeviceConfig(), 0);
    Log().logPath = "lookup.log";
    // Only the log lines matter here. The key is logged first as given and then trimmed; the
    // stored names keep their blanks.
    Lookup(1, " SEP-A\t");
    EXPECT_EQ(ReadFile("lookup.log"),
              "DiscoveryInfo:  SEP-A\tDiscoveryInfo::getDevInfo starts...Tag:SEP-A:\n"
              "getDevInfo iterator devName:SEP-B: \n"
              "getDevInfo iterator devName: SEP-A: \n"
              "getDevInfo devName matched: SEP-A: fw name a.bin\n");
}

TEST_F(DiscoveryInfoTest, PackageTagsAreTrimmedAndKeptOnce) {
    // Only sw_key elements inside sw_keys_and count, so NOT is left out.
    WriteFile("vkpkg.xml",
              "<vlm_package><sw_keys>"
              "<sw_keys_and><sw_key name=' T1\t'/></sw_keys_and>"
              "<sw_keys_and><sw_key name='T1'/><sw_key name='T2'>text</sw_key></sw_keys_and>"
              "<other><sw_key name='NOT'/></other>"
              "</sw_keys></vlm_package>");
    EXPECT_EQ(readTagsFromComponentXML("vkpkg.xml"), 0);
    EXPECT_EQ(GetTags(), (std::vector<std::string>{"T1", "T2"}));
    // The line for T1 comes twice although the list holds it once: the log tells of each tag read,
    // not of each one added.
    EXPECT_EQ(LogText(), "readTagsFromComponentXML: vkpkg.xml\nAdded tag: T1\nAdded tag: T1\nAdded tag: T2\n");

    // A second read does not grow the list; a missing file adds nothing.
    EXPECT_EQ(readTagsFromComponentXML("vkpkg.xml"), 0);
    // Unlike a missing Config.xml, a missing package file is no failure.
    EXPECT_EQ(readTagsFromComponentXML("missing.xml"), 0);
    EXPECT_EQ(GetTags().size(), 2u);
    // AddTag answers 1 for a new tag and 0 for one already held. Case matters, so "t1" is new
    // beside "T1".
    EXPECT_EQ(AddTag("t1"), 1);
    EXPECT_EQ(AddTag("T2"), 0);
    EXPECT_EQ(JoinTags(), "T1, T2, t1");
}

} // namespace
