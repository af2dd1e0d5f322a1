// The component's messages and the choice of their language.
#pragma once

#include <cstdint>

namespace Framework {

// Six texts indexed by the language index.
typedef const char16_t* MessageTable[6];

// Status texts (chosen by the language index directly).
extern const MessageTable MsgOsNotSupported;
extern const MessageTable MsgNotEnoughDiskSpace;
extern const MessageTable MsgMarkedForRemoval;
// Install texts (chosen by SelectMessage: Japanese or English).
extern const MessageTable MsgUnknownInfType;
extern const MessageTable MsgNoSupportedDevices;
extern const MessageTable MsgInstallError;
extern const MessageTable MsgNoDevicesFound;
extern const MessageTable MsgInstallFailedOnDevice;
extern const MessageTable MsgShellExecuteError;

// "fr" 1, "it" 2, "de" 3, "es" 4, "ja" 5, any other (and null) 0; case ignored.
int GetLanguageIndex(const char16_t* languageCode);
// The Japanese entry for index 5 when it is not empty, else the English one.
const char16_t* SelectMessage(const MessageTable& table, const char16_t* languageCode);
// "en", or "fr", "es", "de", "it", "ja" from the English name of the system
// default locale's language; `buffer` holds at least 3 units.
void GetSystemLanguageCode(char16_t* buffer);
// Language identifier with the system-default sublanguage.
uint16_t GetLanguageId(const char16_t* languageCode);

} // namespace Framework
