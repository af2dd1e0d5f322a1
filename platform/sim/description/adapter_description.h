// The fields of an adapter's description elements, named once for the
// reader and the writer (docs/simulator.md, <adapter> and <csmi>).
#pragma once

#include "platform/sim/adapters/adapter.h"
#include "platform/sim/adapters/sas_expander.h"
#include "platform/sim/description/struct_fields.h"

namespace Platform {
namespace Sim {

// <adapter>: all but `driver` and `path`.
const StructFields<AdapterInfo>& AdapterInfoFields();
// <csmi>: all but `phys` (the adapter's own count).
const StructFields<CsmiInfo>& CsmiFields();
// <sis>.
const StructFields<SisInfo>& SisFields();
// <expander>: all but `sas-address`, `phys` and `hba-phy` (`type` always
// written).
const StructFields<SasExpander>& ExpanderFields();
// <expander-phy>: all but `index` (every field written).
const StructFields<ExpanderPhy>& ExpanderPhyFields();

} // namespace Sim
} // namespace Platform
