// The layout step of the array information read: the status (0x12) and
// configuration (0x50) of every logical drive of the array, the table of
// where each one's data starts on the physical drives, and the array
// attributes derived from it (gaps, alignment, last logical drive, next data
// offset, free blocks, fault tolerance, transformation, spare rebuild mode,
// multi-path status). Command failures go into the caller's result, which
// ends the walk and leaves the layout rows unwritten.
//
// Alignment blocks (ATTR_NAME_ALIGNMENT_SIZE over the block size) are taken
// as at least 1: an absent alignment, or a drive reporting block size 0,
// would otherwise make the alignment test and the rounding divide by zero.
#pragma once

#include "core/operations/operation_return.h"

namespace Schema {
class Array;
}

namespace Operations {

// Sets `erasing` / `initialising` when a logical drive reports an erase or
// a rapid parity initialisation (running or queued); never clears them.
void ReadArrayLayout(Schema::Array& array, bool drivesOk, bool& erasing, bool& initialising,
                     Core::OperationReturn& result);

} // namespace Operations
