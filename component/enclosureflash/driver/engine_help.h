// What the engine shares with the deployment host, with no dependencies: its
// seven help lines, in the order it prints them (the host shows them for its
// own help), and the component log's default path (the host reads the run's
// lines there).
#pragma once

#include "component/enclosureflash/component_log_path.h" // kDefaultComponentLogPath

inline constexpr const char* kEngineHelpLines[] = {
    "   -d <file>    Dumps discovery information in XML format to <file>\n",
    "   -g|-f|-e     Force flashing of supported items\n",
    "   -k<sw_key>   The firmware type in the XML\n",
    "   -q           Query hardware attached - human readable, see -d\n",
    "   -t<tag>      SCSI device tag of device (required - e.g. LX450)\n",
    "   -v<version>  Version number of new ROM (required)\n",
    "   -z           Disable flashing in zoned environment\n",
};
