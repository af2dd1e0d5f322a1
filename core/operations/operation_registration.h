// The process-wide registration tables that decide which operations each
// device type offers.
//
// Set-up registers, for every (device type, operation) pair it serves, the
// type (with its class's operation list) and then a creator of the operation
// with an enable flag; the application later enables registered pairs with
// AllowOperation. An enabled pair puts one operation instance into the type's
// class-wide list; nothing removes one. All of this runs on one thread before
// the first re-enumeration; the tables take no lock.
//
// Limits: 30 device types, 1,000 registered pairs, names of at most 99
// characters. A registration beyond them is refused and logged (level mask 1)
// instead of being written past a table.
#pragma once

#include "core/operations/device_operation_creator.h"
#include "core/operations/operation_registry.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <string>

// Table limits.
constexpr uint32_t MAX_DEVICE_TYPES = 30;
constexpr uint32_t MAX_OPERATION_PAIRS = 1000;
constexpr uint32_t MAX_REGISTERED_NAME_LENGTH = 99;

// The row of the type whose name equals the text byte for byte; -1 when none.
int32_t FindDeviceType(const char* name);

// Records the type with its class's operation list. A known name keeps its
// first list.
void RegisterDeviceType(const std::string& typeName,
                        Core::OperationRegistry::OperationList* operations);

// Records the pair (type, name of the creator's operation) once: a repeated
// pair changes nothing, whatever its flag. Keeps the first creator of each
// operation name. When enabled and the type is registered, appends one new
// instance to the type's list.
void RegisterOperationCreator(const std::string& typeName,
                              Common::shared_ptr<DeviceOperationCreatorBase> creator, bool enabled);

// Enables a registered pair: appends one instance made by the operation
// name's creator to the type's list, unless the list already holds an
// operation of that name. Unknown pairs and types change nothing.
void AllowOperation(const std::string& typeName, const std::string& operationName);
