// The readers of the controller information read: cache, modes and
// configuration status, feature support, drive counts. Each turns a few
// reply fields into attributes of the controller; none returns a status.
// Only ReadControllerModes and CheckLogicalDriveConfigVersions send commands,
// and neither touches the read's result.
#pragma once

#include "operations/controllers/info/controller_info_inputs.h"

namespace Schema {
class ArrayController;
}

namespace Operations {
namespace ControllerInfo {

// Cache.
bool CacheOperationsSupported(const IdentifyReply& identify, const CacheReply& cache,
                              const FeaturePages& pages, bool pagesSupported);
void ReadSplitCacheSupport(Schema::ArrayController& controller, const IdentifyReply& identify,
                           const FeaturePages& pages, bool pagesSupported);
void ReadNoBatteryWriteCacheSupport(Schema::ArrayController& controller,
                                    const IdentifyReply& identify, const FeaturePages& pages,
                                    bool pagesSupported);
void ReadCacheStatus(Schema::ArrayController& controller, const CacheReply& cache,
                     const IdentifyReply& identify, const SubsystemReply& subsystem,
                     const FeaturePages& pages, bool pagesSupported);
void ReadCacheSizes(Schema::ArrayController& controller, const CacheReply& cache,
                    const IdentifyReply& identify, const FeaturePages& pages,
                    bool pagesSupported, bool splitCache);
void ReadCacheRatio(Schema::ArrayController& controller, const IdentifyReply& identify,
                    const CacheReply& cache);

// Modes and configuration status.
void ReadControllerModes(Schema::ArrayController& controller, const IdentifyReply& identify,
                         const FeaturePages& pages, bool pagesSupported);
void ReadDisabledConfigStatus(Schema::ArrayController& controller, const IdentifyReply& identify);
bool CheckLogicalDriveConfigVersions(Schema::ArrayController& controller,
                                     Platform::WORD logicalDriveCount);

// Feature support: the fourteen readers in order, and those specified here.
void ReadFeatureSupport(Schema::ArrayController& controller, const IdentifyReply& identify,
                        const FeaturePages& pages, bool pagesSupported);
void ReadEraseAndRebuildSupport(Schema::ArrayController& controller,
                                const IdentifyReply& identify, const FeaturePages& pages,
                                bool pagesSupported);
void ReadConnectivityFeatures(Schema::ArrayController& controller, const IdentifyReply& identify,
                              const FeaturePages& pages, bool pagesSupported);
void ReadIoFeatures(Schema::ArrayController& controller, const IdentifyReply& identify,
                    const FeaturePages& pages, bool pagesSupported);
void ReadSmrSupport(Schema::ArrayController& controller, const IdentifyReply& identify,
                    const FeaturePages& pages, bool pagesSupported);
void ReadMiscFeatureFlags(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePages& pages, bool pagesSupported);
void ReadRequeryCommandSupport(Schema::ArrayController& controller,
                               const IdentifyReply& identify, const FeaturePages& pages,
                               bool pagesSupported);

// Bottom-up pass: the counts of arrays, logical and physical drives below
// the controller.
void ReadDriveCounts(Schema::ArrayController& controller);

} // namespace ControllerInfo
} // namespace Operations
