// The simulated registry through its Windows-named entry points.
#include "platform/os/registry/registry.h"
#include "platform/os/registry/registry_sim.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Platform;

namespace {

// Checks the simulated registry from both sides: a test sets up keys by path through
// Os::RegistryTree and reads them with the Windows-named calls, or writes with those and looks at
// the tree. The handles opened in between carry the access rights and the tie to one key, and
// several tests turn on what they answer later. The registry is shared by all of these calls, so
// the fixture resets it around each test.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { Os::ResetRegistry(); }
    void TearDown() override { Os::ResetRegistry(); }
};

TEST_F(RegistryTest, ValuesOfEveryTypeReadBackByteForByte) {
    // Held by value, yet what is written through it shows in the calls below: it refers to the
    // shared registry and is no copy.
    Os::RegistryTree reg = Os::LocalRegistry();
    // The key is not created first; setting a value makes it.
    reg.SetDword("SOFTWARE\\Test", "Count", 0x01020304);
    reg.SetString("SOFTWARE\\Test", "Name", u"abc");
    reg.SetMultiString("SOFTWARE\\Test", "List", {u"one", u"two"});
    reg.SetBinary("SOFTWARE\\Test", "Blob", {9, 8, 7});

    HKEY key = nullptr;
    ASSERT_EQ(0, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\TEST", 0, KEY_READ, &key));
    BYTE buffer[64];
    DWORD type = 0;
    // Goes in as the room and comes out as the bytes used, so it is set again before each query
    // that reads data.
    DWORD size = sizeof(buffer);
    ASSERT_EQ(0, RegQueryValueExW(key, u"count", nullptr, &type, buffer, &size));
    EXPECT_EQ(REG_DWORD, type);
    ASSERT_EQ(4u, size);
    // A DWORD is stored low byte first: 0x01020304 reads 04 03 02 01.
    EXPECT_EQ(0x04, buffer[0]);
    EXPECT_EQ(0x01, buffer[3]);

    size = sizeof(buffer);
    ASSERT_EQ(0, RegQueryValueExW(key, u"Name", nullptr, &type, buffer, &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(8u, size); // three units and the terminator
    EXPECT_EQ('a', buffer[0]);
    EXPECT_EQ(0, buffer[1]);
    // Byte 6 starts the terminator, after three units of two bytes each.
    EXPECT_EQ(0, buffer[6]);

    size = sizeof(buffer);
    ASSERT_EQ(0, RegQueryValueExW(key, u"List", nullptr, &type, buffer, &size));
    EXPECT_EQ(REG_MULTI_SZ, type);
    // Nine units: two words of three, a zero after each and one more to end the list.
    EXPECT_EQ(18u, size); // "one\0two\0\0"

    size = sizeof(buffer);
    ASSERT_EQ(0, RegQueryValueExW(key, u"Blob", nullptr, &type, buffer, &size));
    EXPECT_EQ(REG_BINARY, type);
    EXPECT_EQ(3u, size);

    // Narrow form: text in UTF-8 with its terminator.
    char narrow[16];
    size = sizeof(narrow);
    ASSERT_EQ(0, RegQueryValueExA(key, "Name", nullptr, &type,
                                  reinterpret_cast<BYTE*>(narrow), &size));
    // The stored 8 wide bytes are converted on reading, and the size counts the converted text:
    // three letters and a zero.
    EXPECT_EQ(4u, size);
    EXPECT_STREQ("abc", narrow);
    EXPECT_EQ(0, RegCloseKey(key));
}

TEST_F(RegistryTest, SmallBufferGetsSizeAndNoData) {
    Os::LocalRegistry().SetString("SOFTWARE\\Test", "Name", u"abcdef");
    HKEY key = nullptr;
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_READ, &key));
    BYTE buffer[8];
    // The filling shows afterwards that a refused read wrote nothing, not even the part that would
    // have fitted.
    std::memset(buffer, 0x55, sizeof(buffer));
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_MORE_DATA),
              RegQueryValueExW(key, u"Name", nullptr, &type, buffer, &size));
    // Six letters and the terminator, two bytes each; the buffer offered 8.
    EXPECT_EQ(14u, size);
    EXPECT_EQ(0x55, buffer[0]);
    size = 0;
    // With no buffer the same question succeeds, even though the size passed in is 0.
    EXPECT_EQ(0, RegQueryValueExW(key, u"Name", nullptr, &type, nullptr, &size));
    EXPECT_EQ(14u, size);
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND),
              RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &size));
    RegCloseKey(key);
}

TEST_F(RegistryTest, AccessMaskIsEnforced) {
    Os::LocalRegistry().SetDword("SOFTWARE\\Test", "Count", 1);
    HKEY key = nullptr;
    // The value exists and the open succeeds, so the refusals below can only come from the rights
    // this handle was opened with.
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_ENUMERATE_SUB_KEYS, &key));
    DWORD size = 4;
    BYTE data[4];
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_ACCESS_DENIED),
              RegQueryValueExA(key, "Count", nullptr, nullptr, data, &size));
    DWORD value = 2;
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_ACCESS_DENIED),
              RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4));
    RegCloseKey(key);
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrderUntilNoMoreItems) {
    Os::RegistryTree reg = Os::LocalRegistry();
    // The later name is created first, so the order below cannot be that of creation. The keys
    // above it on the path are made along with it.
    reg.CreateKey("HARDWARE\\ACPI\\DSDT\\QZ\\beta");
    reg.CreateKey("HARDWARE\\ACPI\\DSDT\\QZ\\Alpha");
    HKEY key = nullptr;
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\ACPI\\DSDT\\QZ", 0, KEY_READ, &key));
    char name[16];
    DWORD length = sizeof(name);
    ASSERT_EQ(0, RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("Alpha", name);
    // The length went in as 16 with room for the terminator and comes out as 5 without it.
    EXPECT_EQ(5u, length);
    WCHAR wide[16];
    // Counted in units here, not bytes: sizeof(wide) would claim twice the room.
    length = 16;
    ASSERT_EQ(0, RegEnumKeyExW(key, 1, wide, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(u"beta", std::u16string(wide));
    length = 4; // "beta" needs 5 with its terminator
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_MORE_DATA),
              RegEnumKeyExW(key, 1, wide, &length, nullptr, nullptr, nullptr, nullptr));
    // Ample room again, so that the index is the only reason to fail: the two subkeys are 0 and 1.
    length = 16;
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS),
              RegEnumKeyExA(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
}

TEST_F(RegistryTest, CreateDeleteAndVolatileKeys) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(0, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vol", 0, nullptr,
                                 REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disposition));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    HKEY child = nullptr;
    // A lasting child would outlive its volatile parent, so it is refused; the same parent takes a
    // volatile child next.
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_CHILD_MUST_BE_VOLATILE),
              RegCreateKeyExW(key, u"Persistent", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &child, nullptr));
    ASSERT_EQ(0, RegCreateKeyExW(key, u"Inner", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &child, &disposition));
    RegCloseKey(child);
    RegCloseKey(key);
    EXPECT_TRUE(Os::LocalRegistry().IsVolatile("SOFTWARE\\Vol\\Inner"));

    // A key with subkeys is not deleted; leaves first.
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_ACCESS_DENIED),
              RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vol"));
    // Takes Vol together with Inner although the plain deletion was just refused; SOFTWARE is not
    // volatile and stays.
    Os::LocalRegistry().DropVolatileKeys();
    EXPECT_FALSE(Os::LocalRegistry().KeyExists("SOFTWARE\\Vol"));
    EXPECT_TRUE(Os::LocalRegistry().KeyExists("SOFTWARE"));

    Os::LocalRegistry().CreateKey("SOFTWARE\\Gone");
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone", 0, KEY_ALL_ACCESS, &key));
    // The open handle does not hold the deletion back. It stays a handle that can be closed, but
    // queries through it report the key as deleted.
    EXPECT_EQ(0, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\gone"));
    DWORD size = 0;
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_KEY_DELETED),
              RegQueryValueExA(key, "x", nullptr, nullptr, nullptr, &size));
    RegCloseKey(key);
}

TEST_F(RegistryTest, RefusedDeletionAndRemoteMachines) {
    // This key has no subkeys, so the refusal alone causes the error that a key with subkeys also
    // gives.
    Os::LocalRegistry().RefuseDeletion("SOFTWARE\\Stuck", Os::DeleteRefusal::Always);
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_ACCESS_DENIED),
              RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Stuck"));

    HKEY remote = nullptr;
    // The machine is unknown until it is added below, after which the same call succeeds.
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_BAD_NETPATH),
              RegConnectRegistryW(u"\\\\FARAWAY", HKEY_LOCAL_MACHINE, &remote));
    // Added without backslashes and in lower case, and still found as \\FARAWAY. The tree returned
    // is that machine's own, so the value does not appear in the local registry.
    Os::AddRemoteMachine("faraway").SetDword("SOFTWARE\\X", "V", 7);
    ASSERT_EQ(0, RegConnectRegistryW(u"\\\\FARAWAY", HKEY_LOCAL_MACHINE, &remote));
    HKEY key = nullptr;
    // The connected handle stands in for the root key, and paths are opened below it.
    ASSERT_EQ(0, RegOpenKeyExA(remote, "SOFTWARE\\X", 0, KEY_READ, &key));
    DWORD value = 0;
    DWORD size = 4;
    ASSERT_EQ(0, RegQueryValueExA(key, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size));
    EXPECT_EQ(7u, value);
    EXPECT_FALSE(Os::LocalRegistry().KeyExists("SOFTWARE\\X"));
    RegCloseKey(key);
    RegCloseKey(remote);
    // The number of a closed handle is refused, not closed twice; key is then free to be opened
    // again.
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_INVALID_HANDLE), RegCloseKey(key));
    HKEY local = nullptr;
    // A null machine name connects to the local registry.
    ASSERT_EQ(0, RegConnectRegistryA(nullptr, HKEY_LOCAL_MACHINE, &local));
    EXPECT_EQ(0, RegOpenKeyExA(local, "SOFTWARE", 0, KEY_READ, &key));
    RegCloseKey(key);
    RegCloseKey(local);
}

TEST_F(RegistryTest, NarrowWritesStoreWideText) {
    HKEY key = nullptr;
    ASSERT_EQ(0, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\N", 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr));
    const char text[] = "h\xC3\xA9"; // "hé" in UTF-8
    // sizeof counts four bytes: h, the two of the accented letter and the terminator, which
    // belongs to the stored string.
    ASSERT_EQ(0, RegSetValueExA(key, "T", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)));
    RegCloseKey(key);
    std::u16string stored;
    ASSERT_TRUE(Os::LocalRegistry().ReadString("SOFTWARE\\N", "T", stored));
    // Three bytes of UTF-8 have become two units, and ReadString leaves the terminator out.
    EXPECT_EQ(u"h\u00E9", stored);
}

} // namespace
