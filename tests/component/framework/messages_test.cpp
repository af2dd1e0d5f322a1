// Language selection of the component's messages.
#include "component/framework/messages.h"

#include <gtest/gtest.h>

#include "platform/os/os_reset.h"
#include "platform/os/system_info.h"

using namespace Framework;

namespace {

// Checks how a language code picks texts from the message tables. GetLanguageIndex ignores case
// and gives index 0, English, for null, for an empty code and for "pt", which has no column of its
// own. The install texts go through SelectMessage instead, which knows just Japanese and English.
// The second test starts from the simulated system's language name and also maps codes to numeric
// language ids.
TEST(MessagesTest, StatusTextsByIndexInstallTextsEnglishOrJapanese) {
    struct Case {
        const char16_t* code;
        int index;
    } cases[] = {{u"en", 0}, {u"FR", 1}, {u"it", 2}, {u"De", 3}, {u"es", 4}, {u"JA", 5},
                 {u"pt", 0}, {u"", 0},   {nullptr, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.index, GetLanguageIndex(c.code));
    }
    EXPECT_EQ(std::u16string(u"このOSはサポートされていません。\r\n"),
              MsgOsNotSupported[GetLanguageIndex(u"JA")]);
    EXPECT_EQ(std::u16string(u"Le système d'exploitation n'est pas pris en charge\r\n"),
              MsgOsNotSupported[GetLanguageIndex(u"fr")]);
    EXPECT_EQ(std::u16string(u"The component is marked for removal upon the next reboot.  "
                             u"Install can not continue.\r\n"),
              MsgMarkedForRemoval[0]);

    // Install texts: Japanese for "ja" in any case, English for every other code.
    EXPECT_EQ(std::u16string(u"インストール中にエラーが発生しました。"),
              SelectMessage(MsgInstallError, u"JA"));
    EXPECT_EQ(std::u16string(u"An error occurred during installation."),
              SelectMessage(MsgInstallError, u"fr"));
    EXPECT_EQ(std::u16string(u"No devices were found to install."),
              SelectMessage(MsgNoDevicesFound, nullptr));
    // For this table "ja" also yields the English text, so a Japanese caller gets English here.
    for (const char16_t* code : {u"en", u"fr", u"ja", u"de"}) {
        EXPECT_EQ(std::u16string(u"An error occurred during the ShellExecute command."),
                  SelectMessage(MsgShellExecuteError, code));
    }
    EXPECT_EQ(std::u16string(u"Installation failed on at least one device.  One of the devices "
                             u"may have been deleted through Device Manager and a reboot may be "
                             u"necessary to complete the driver installation for this device."),
              SelectMessage(MsgInstallFailedOnDevice, u"es"));
}

TEST(MessagesTest, SystemLanguageAndLanguageIds) {
    // Facts set by an earlier test would change the answer, so the system is reset first; its
    // default language is English.
    Platform::Os::ResetOs();
    // Two letters and the terminator.
    char16_t code[3] = {0};
    GetSystemLanguageCode(code);
    EXPECT_EQ(u"en", std::u16string(code));
    Platform::Os::SystemFacts facts;
    facts.languageName = u"JAPANESE";
    Platform::Os::SetSystemFacts(facts);
    GetSystemLanguageCode(code);
    EXPECT_EQ(u"ja", std::u16string(code));
    Platform::Os::ResetOs();

    // The low ten bits of a Windows language id hold the primary language: 0x0C is French, 0x11
    // Japanese, 0x09 English. Null gets the English id.
    EXPECT_EQ(0x080C, GetLanguageId(u"FR"));
    EXPECT_EQ(0x0811, GetLanguageId(u"ja"));
    EXPECT_EQ(0x0809, GetLanguageId(u"en"));
    EXPECT_EQ(0x0809, GetLanguageId(nullptr));
}

} // namespace
