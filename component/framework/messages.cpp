/*
 * Keeps the component's user-facing texts in tables of six UTF-16 strings and picks an entry from
 * a two-letter language code. GetSystemLanguageCode can produce such a code from the system
 * default locale, and the other functions take it as a parameter. GetLanguageIndex turns the code
 * into a slot number, so its list and the entries of each table must stay in the same order.
 * SelectMessage builds on that index but narrows the choice to Japanese or English. GetLanguageId
 * maps the same codes to numeric identifiers through a separate list, so a new language has to be
 * added in several places.
 */
#include "component/framework/messages.h"

#include "component/framework/cstr.h"
#include "platform/os/system_info.h"

namespace Framework {

// Status texts: one per language (English, French, Italian, German, Spanish,
// Japanese).
const MessageTable MsgOsNotSupported = {
    u"The OS is not supported.\r\n",
    u"Le système d'exploitation n'est pas pris en charge\r\n",
    u"The OS is not supported.\r\n",
    u"Das Betriebssystem wird nicht unterstützt\r\n",
    u"El sistema operativo no es compatible.\r\n",
    u"このOSはサポートされていません。\r\n",
};

// The Italian slot, index 2, holds the English text, as it does in the other two status tables.
// The status texts end in a line break of their own, while the install texts further down do not.
const MessageTable MsgNotEnoughDiskSpace = {
    u"There is not enough disk space to install this component.\r\n",
    u"Espace disque insuffisant pour l'installation du composant.\r\n",
    u"There is not enough disk space to install this component.\r\n",
    u"Für die Installation dieser Komponente steht nicht genügend freier Festplattenspeicherplatz zur Verfügung.\r\n",
    u"No dispone de suficiente espacio en el disco para instalar este componente.\r\n",
    u"このコンポーネントをインストールするために必要なディスク容量がありません。\r\n",
};

const MessageTable MsgMarkedForRemoval = {
    u"The component is marked for removal upon the next reboot.  Install can not continue.\r\n",
    u"Le composant sera supprimé au prochain démarrage.  L'installation ne peut pas continuer.\r\n",
    u"The component is marked for removal upon the next reboot.  Install can not continue.\r\n",
    u"Die markierte Komponente wird beim nächsten Neustart des Systems entfernt.  Die Installation kann nicht fortgesetzt werden.\r\n",
    u"El componente está marcado para eliminarlo la próxima vez que reinicie.  La instalación no puede continuar.\r\n",
    u"このコンポーネントは次回のリブート時に削除されるようにマークされています。インストールを続行できません。\r\n",
};

// Install texts: English or Japanese only; the entries between are never
// chosen and hold the English text.
const MessageTable MsgUnknownInfType = {
    u"Unknown INF file type -- installation will not continue.",
    u"Unknown INF file type -- installation will not continue.",
    u"Unknown INF file type -- installation will not continue.",
    u"Unknown INF file type -- installation will not continue.",
    u"Unknown INF file type -- installation will not continue.",
    u"不明なINFファイル タイプです -- インストールを続行できません",
};

const MessageTable MsgNoSupportedDevices = {
    u"No supported devices were specified.",
    u"No supported devices were specified.",
    u"No supported devices were specified.",
    u"No supported devices were specified.",
    u"No supported devices were specified.",
    u"サポートされているデバイスが指定されていません。",
};

const MessageTable MsgInstallError = {
    u"An error occurred during installation.",
    u"An error occurred during installation.",
    u"An error occurred during installation.",
    u"An error occurred during installation.",
    u"An error occurred during installation.",
    u"インストール中にエラーが発生しました。",
};

const MessageTable MsgNoDevicesFound = {
    u"No devices were found to install.",
    u"No devices were found to install.",
    u"No devices were found to install.",
    u"No devices were found to install.",
    u"No devices were found to install.",
    u"インストールするデバイスが見つかりませんでした。",
};

const MessageTable MsgInstallFailedOnDevice = {
    u"Installation failed on at least one device.  One of the devices may have been deleted through Device Manager and a reboot may be necessary to complete the driver installation for this device.",
    u"Installation failed on at least one device.  One of the devices may have been deleted through Device Manager and a reboot may be necessary to complete the driver installation for this device.",
    u"Installation failed on at least one device.  One of the devices may have been deleted through Device Manager and a reboot may be necessary to complete the driver installation for this device.",
    u"Installation failed on at least one device.  One of the devices may have been deleted through Device Manager and a reboot may be necessary to complete the driver installation for this device.",
    u"Installation failed on at least one device.  One of the devices may have been deleted through Device Manager and a reboot may be necessary to complete the driver installation for this device.",
    u"1つ以上のデバイスでインストールが失敗しました。デバイスのうちの1つがデバイス マネージャによって削除された可能性があり、このデバイスのドライバのインストールを完了するには、再起動が必要な場合があります。",
};

// Here the Japanese slot is English too, so SelectMessage gives the same wording for any language
// code.
const MessageTable MsgShellExecuteError = {
    u"An error occurred during the ShellExecute command.",
    u"An error occurred during the ShellExecute command.",
    u"An error occurred during the ShellExecute command.",
    u"An error occurred during the ShellExecute command.",
    u"An error occurred during the ShellExecute command.",
    u"An error occurred during the ShellExecute command.",
};

// The result is the position in the list plus one, because slot 0 belongs to English, which is not
// listed: "de" is found at i = 2 and gives 3.
int GetLanguageIndex(const char16_t* languageCode) {
    if (languageCode == nullptr) {
        return 0;
    }
    CStr code(languageCode);
    // This order is the slot order of the tables. Moving or inserting a code would pair languages
    // with the wrong texts, and the loop bound of 5 has to follow the length of the list.
    static const char16_t* const codes[] = {u"fr", u"it", u"de", u"es", u"ja"};
    for (int i = 0; i < 5; ++i) {
        if (code.CompareNoCase(codes[i]) == 0) {
            return i + 1;
        }
    }
    return 0;
}

// A French code gives table[0] even if slot 1 is filled, since only index 5 is compared. A null or
// empty Japanese entry falls back to slot 0, which is returned without a check. The pointer is the
// table's own, so the caller must not free it.
const char16_t* SelectMessage(const MessageTable& table, const char16_t* languageCode) {
    if (GetLanguageIndex(languageCode) == 5 && table[5] != nullptr && table[5][0] != 0) {
        return table[5];
    }
    return table[0];
}

// Three units are written, two letters and the terminator, and there is no size parameter to check
// them against. "en" stays in place when the locale query fails or the language is not in the
// list.
void GetSystemLanguageCode(char16_t* buffer) {
    if (buffer == nullptr) {
        return;
    }
    const char16_t* code = u"en";
    char16_t name[255] = {0};
    // The query returns the language's English name, such as "German", hence the comparison with
    // names and not with codes. A result of 0 means failure.
    if (Platform::GetLocaleInfoW(Platform::LOCALE_SYSTEM_DEFAULT, Platform::LOCALE_SENGLANGUAGE,
                                 name, 255) > 0) {
        static const struct {
            const char16_t* language;
            const char16_t* code;
        } names[] = {{u"french", u"fr"},   {u"spanish", u"es"}, {u"german", u"de"},
                     {u"italian", u"it"},  {u"japanese", u"ja"}};
        for (const auto& entry : names) {
            if (CStr(name).CompareNoCase(entry.language) == 0) {
                code = entry.code;
            }
        }
    }
    // Copying by index relies on each code being exactly two units long.
    buffer[0] = code[0];
    buffer[1] = code[1];
    buffer[2] = 0;
}

// Each identifier is the primary language in the low ten bits with sublanguage 2 above it: German
// is (2 << 10) + 7 = 0x0807. A null or unlisted code gets the English value 0x0809.
uint16_t GetLanguageId(const char16_t* languageCode) {
    static const struct {
        const char16_t* code;
        uint16_t id;
    } ids[] = {{u"fr", 0x080C}, {u"es", 0x080A}, {u"de", 0x0807}, {u"it", 0x0810}, {u"ja", 0x0811}};
    if (languageCode != nullptr) {
        for (const auto& entry : ids) {
            if (CStr(languageCode).CompareNoCase(entry.code) == 0) {
                return entry.id;
            }
        }
    }
    return 0x0809;
}

} // namespace Framework
