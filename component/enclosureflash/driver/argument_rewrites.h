// The whole arguments the component rewrites before its engine reads them:
// Install turns the long spellings of force and silent into their letters,
// and the install-status query blanks the image and force options (it only
// looks). The deployment host reads its command line the same way.
#pragma once

// The replacement Install puts in place of the argument ("/f" for "-force"
// and "/force", "/s" for "-silent" and "/silent"); null to keep it.
const char* InstallArgumentRewrite(const char* argument);

// The replacement the install-status query puts in place of the argument
// ("" for "-i", "-f", "-force", "/i", "/f" and "/force"); null to keep it.
const char* StatusArgumentRewrite(const char* argument);
