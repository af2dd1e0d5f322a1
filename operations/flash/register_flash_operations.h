// One-time registration of the firmware flash operations: every (device type,
// operation) pair of flash_registration_table.def, registered disabled, so
// none is offered until the application allows its pair. Runs on the set-up
// thread after RegisterDeviceOperations and before any re-enumeration.
#pragma once

#include <cstdint>

// The first call appends the flash-error rule (any command status, CHECK
// CONDITION, ILLEGAL REQUEST, ASC 0x2C, any ASCQ gives
// ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR) and answers true; later calls change
// nothing and answer false.
bool AddFlashErrorStatusRule();

// Returns at once when AddFlashErrorStatusRule answers false; otherwise
// registers each row, in order: RegisterDeviceType, then
// RegisterOperationCreator with a fresh creator, enabled false.
void RegisterFlashOperations();

// The number of rows of the flash registration table.
uint32_t FlashRegistrationRowCount();

// FOR TESTS ONLY: the process as before the first call of
// AddFlashErrorStatusRule. Removes the flash-error rule that call appended,
// clears its done flag and takes the table's operations out of the
// class-wide lists of the table's device classes; the pairs stay registered
// (a repeated registration keeps them disabled). Nothing in the library
// calls it.
void ResetFlashRegistrationForTesting();
