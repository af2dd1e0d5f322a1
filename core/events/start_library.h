// Library start-up: the application's set-up calls StartLibrary once, before
// it asks for the root device. The first call stores the two start-up flags
// (core/enumeration/startup_flags.h) and registers the tree-delta event source's creator
// under EVENT_SOURCE_VASKMOD_TREE_DELTA; later calls change nothing.
//
// The started flag is tested and set without a lock: the call is made on the
// host's thread before the library starts threads.
#pragma once

void StartLibrary(const bool& xmlDump, const bool& timing);
