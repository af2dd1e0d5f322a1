// The component log's default path, with no dependencies: the engine names it
// before its options are read, the deployment host reads the run's lines
// there (through driver/engine_help.h).
#pragma once

inline constexpr char kDefaultComponentLogPath[] = "C:\\vlmsystem\\log\\R2470.log";
