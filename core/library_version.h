// The library's version, 2.70.8.0, built 2016-11-08.
//
// The version text is the four numbers in the order major, minor, build,
// revision, each printed with "%u" and joined by ".".
#pragma once

unsigned char GetLibraryVersionMajor();
unsigned char GetLibraryVersionMinor();
unsigned char GetLibraryVersionBuild();
unsigned char GetLibraryVersionRevision();

// "2016-11-08"; a constant text that lives as long as the process.
const char* GetLibraryBuildDate();
