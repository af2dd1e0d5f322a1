// CRegistryKey over the simulated registry.
#include "component/framework/registry_key.h"

#include <gtest/gtest.h>

#include "framework_fixture.h"
#include "platform/os/os_reset.h"
#include "platform/os/registry/registry_sim.h"

using namespace Framework;
using Platform::Os::LocalRegistry;

namespace {

using RegistryKeyTest = FrameworkTest::OsFixture;

// Text of 129 characters reads back whole, while 130 is refused outright rather than cut to fit. A
// refused read returns 0 and leaves the caller's text as it was; one check after both refusals,
// too long and wrong type, covers that.
TEST_F(RegistryKeyTest, ReadStringHoldsAtMost129Characters) {
    LocalRegistry().SetString("SOFTWARE\\Vask", "Fits", std::u16string(129, u'a'));
    LocalRegistry().SetString("SOFTWARE\\Vask", "Long", std::u16string(130, u'b'));
    LocalRegistry().SetDword("SOFTWARE\\Vask", "Number", 7);
    CRegistryKey key(u"SOFTWARE\\Vask");
    CStr text(u"unchanged");
    ASSERT_EQ(1, key.ReadString(u"Fits", text));
    EXPECT_EQ(std::u16string(129, u'a'), text);
    text = u"unchanged";
    EXPECT_EQ(0, key.ReadString(u"Long", text));
    EXPECT_EQ(0, key.ReadString(u"Number", text)); // wrong type
    EXPECT_EQ(u"unchanged", text);
    Platform::DWORD number = 0;
    EXPECT_EQ(1, key.ReadDword(u"Number", number));
    EXPECT_EQ(7u, number);
    EXPECT_EQ(0, key.ReadDword(u"Fits", number));
    // A key that does not exist gives the same 0 as a value of the wrong type, so the result alone
    // does not tell the caller which it was.
    EXPECT_EQ(0, CRegistryKey(u"SOFTWARE\\Absent").ReadDword(u"Number", number));
    EXPECT_EQ(0, CRegistryKey(u"").Exists());
}

TEST_F(RegistryKeyTest, WritesCreateTheKeyWithTextSizesInWideUnits) {
    CRegistryKey key(u"SOFTWARE\\Vask\\New");
    ASSERT_EQ(1, key.WriteValue(u"Name", u"abc", Platform::REG_SZ));
    // No size is passed, so the length has to come from the text itself. The literal adds its own
    // terminator after the written one: x, 0, y, z, 0, 0 makes six units, or 12 bytes.
    ASSERT_EQ(1, key.WriteValue(u"List", u"x\0yz\0", Platform::REG_MULTI_SZ));
    const uint8_t blob[3] = {1, 2, 3};
    ASSERT_EQ(1, key.WriteValue(u"Blob", blob, Platform::REG_BINARY, 3));
    ASSERT_EQ(1, key.WriteDword(u"Start", 4));
    Platform::DWORD type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(LocalRegistry().ReadValue("SOFTWARE\\Vask\\New", "Name", type, data));
    EXPECT_EQ(8u, data.size()); // three units and the terminator
    ASSERT_TRUE(LocalRegistry().ReadValue("SOFTWARE\\Vask\\New", "List", type, data));
    EXPECT_EQ(12u, data.size()); // "x", "yz" and the closing empty text
    uint8_t read[8] = {0};
    // The size goes in as the buffer's capacity, 8, and comes back as the bytes read, 3. That is
    // why it is set again before each later read.
    Platform::DWORD size = sizeof(read);
    ASSERT_EQ(1, key.ReadBinary(u"Blob", read, size));
    EXPECT_EQ(3u, size);
    EXPECT_EQ(3, read[2]);
    size = sizeof(read);
    // ReadBinary refuses a DWORD value, whereas ReadValue below takes the same value without
    // checking for binary.
    EXPECT_EQ(0, key.ReadBinary(u"Start", read, size));
    size = sizeof(read);
    EXPECT_EQ(1, key.ReadValue(u"Start", read, size));

    // The reads and writes above worked without an Open call, but GetValueSize answers only while
    // the key is held open. DeleteValue further down works again after Close.
    ASSERT_EQ(1, key.Open());
    EXPECT_EQ(8u, key.GetValueSize(u"Name"));
    key.Close();
    EXPECT_EQ(0u, key.GetValueSize(u"Name")); // nothing open

    EXPECT_EQ(1, key.DeleteValue(u"Name"));
    EXPECT_FALSE(LocalRegistry().ValueExists("SOFTWARE\\Vask\\New", "Name"));

    CRegistryKey volatileKey(u"SOFTWARE\\Vask\\Session");
    ASSERT_EQ(1, volatileKey.CreateVolatile());
    volatileKey.Close();
    EXPECT_TRUE(LocalRegistry().IsVolatile("SOFTWARE\\Vask\\Session"));
}

TEST_F(RegistryKeyTest, DeleteTreeResetsAnAccessListThatRefusesDeletion) {
    LocalRegistry().CreateKey("SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_VLMDRV\\0000\\Control");
    // The refusal sits on a middle level, with a subkey below it and the key being deleted above
    // it, so the deletion has to get past it from inside the tree.
    LocalRegistry().RefuseDeletion("SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_VLMDRV\\0000",
                                   Platform::Os::DeleteRefusal::UntilAccessReset);
    CRegistryKey key(u"SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_VLMDRV");
    EXPECT_EQ(1, key.DeleteTree());
    EXPECT_FALSE(LocalRegistry().KeyExists("SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_VLMDRV"));
    EXPECT_TRUE(LocalRegistry().KeyExists("SYSTEM\\CurrentControlSet\\Enum\\Root"));
    EXPECT_EQ(1, key.DeleteTree()); // nothing there: done
}

// Subkeys go in the order A, B, C. The refusal at B stops the work, so A is already gone and is
// not restored, while C is never reached and the parent stays.
TEST_F(RegistryKeyTest, AStuckSubkeyEndsTheDeletion) {
    LocalRegistry().CreateKey("SOFTWARE\\Vask\\A");
    LocalRegistry().CreateKey("SOFTWARE\\Vask\\B");
    LocalRegistry().CreateKey("SOFTWARE\\Vask\\C");
    LocalRegistry().RefuseDeletion("SOFTWARE\\Vask\\B", Platform::Os::DeleteRefusal::Always);
    CRegistryKey key(u"SOFTWARE\\Vask");
    EXPECT_EQ(0, key.DeleteTree());
    EXPECT_FALSE(LocalRegistry().KeyExists("SOFTWARE\\Vask\\A"));
    EXPECT_TRUE(LocalRegistry().KeyExists("SOFTWARE\\Vask\\B"));
    EXPECT_TRUE(LocalRegistry().KeyExists("SOFTWARE\\Vask\\C"));
}

TEST_F(RegistryKeyTest, RemoteMachines) {
    Platform::DWORD value = 0;
    CRegistryKey unknown(u"\\\\FARAWAY", u"SOFTWARE\\Vask");
    EXPECT_EQ(0, unknown.WriteDword(u"V", 1));
    Platform::Os::AddRemoteMachine("faraway");
    // A new key object is made once the machine exists. The machine name matches although its case
    // differs from the added one.
    CRegistryKey remote(u"\\\\FARAWAY", u"SOFTWARE\\Vask");
    ASSERT_EQ(1, remote.WriteDword(u"V", 5));
    EXPECT_EQ(1, remote.ReadDword(u"V", value));
    EXPECT_EQ(5u, value);
    // The remote write must not land under the same path in the local registry.
    EXPECT_FALSE(LocalRegistry().KeyExists("SOFTWARE\\Vask"));
}

} // namespace
