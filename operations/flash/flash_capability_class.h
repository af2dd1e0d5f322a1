// The capability class of one flash-operation argument: its name, instance
// type and range, single cardinality, absolute action.
#pragma once

#include "core/capability.h"
#include "foundation/shared_ptr.h"

Common::shared_ptr<Core::Capability> FlashArgumentClass(const char* name, const char* instanceType,
                                                        const char* range);
