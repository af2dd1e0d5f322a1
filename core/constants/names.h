// Every name constant of the library: attribute names and values, operation,
// association and event-source names.
#pragma once

#include "core/constants/association_names.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/event_names.h"
#include "core/constants/operation_names.h"
