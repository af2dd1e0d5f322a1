// Set-up registration of every device operation of the discovery, array,
// configuration and pass-through families (the flash operations register
// themselves afterwards). Runs once per process, on the set-up thread,
// before any re-enumeration; later calls do nothing.
//
// For each row of registration_table.def, in order: RegisterDeviceType with
// the row's type name and its class's operation list (before every row), a
// fresh creator, RegisterOperationCreator with the row's enabled flag. Then
// two command-status rules for records whose command status is exactly
// 0x00FF with CHECK CONDITION and ILLEGAL REQUEST, any ASCQ: ASC 0x24 gives
// ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB, ASC 0x26
// ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST.
#pragma once

#include <cstdint>

void RegisterDeviceOperations();

// The number of rows of the registration table.
uint32_t RegisteredDeviceOperationRowCount();

// FOR TESTS ONLY: clears the done flag so a test that reset the core's
// registration tables can register again. Nothing in the library calls it.
void ResetDeviceOperationRegistrationForTesting();
