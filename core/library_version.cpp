/*
 * Answers version queries from literals, so the calls need no library start-up and cannot fail.
 */
#include "core/library_version.h"

unsigned char GetLibraryVersionMajor() {
    return 2;
}

unsigned char GetLibraryVersionMinor() {
    return 70;
}

unsigned char GetLibraryVersionBuild() {
    return 8;
}

unsigned char GetLibraryVersionRevision() {
    return 0;
}

const char* GetLibraryBuildDate() {
    return "2016-11-08";
}
