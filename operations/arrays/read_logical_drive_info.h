// ReadLogicalDriveInfo (OPERATION_READ_LOGICAL_DRIVE_INFO): fills a logical
// drive with what its controller reports. Runs in both passes.
//
// Top-down: removes ATTR_NAME_STATE, the three erase attributes,
// ATTR_NAME_BACKUP_TIMESTAMP and ATTR_NAME_BOOT_TARGET; reads the
// configuration (0x50, recorded) and publishes configuration, geometry, cache
// and full-stripe attributes; reads the status (0x12, recorded) and publishes
// status, progress and spare attributes; reads the erase progress (0xE5) only
// for a drive whose status is ERASE_IN_PROGRESS; reads the surface status
// (0x70); then the boot target. A failed 0x50 or 0x12 leaves the result failed
// and skips every later step, the boot target too. The other commands fail
// silently: their step publishes nothing.
//
// Bottom-up: only the logical-drive type (one 0x50 into a private result,
// zeros when it fails) and the boot target.
//
// Steps that need an owning array controller (the cache, status and boot
// steps read its settings) treat a missing one as a controller with none of
// its settings; the logical-drive type without a controller is decided as
// without a partner.
#pragma once

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "core/operations/device_operation.h"
#include "dictionary/records.h"
#include "foundation/copy_ptr.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Schema {
class LogicalDrive;
}
class DriveMap;

namespace Operations {

class ReadLogicalDriveInfo : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    typedef Common::copy_ptr<Dictionary::LOGICAL_DRIVE_CONFIG> ConfigReply;
    typedef Common::copy_ptr<Dictionary::LOGICAL_DRIVE_STATUS> StatusReply;
    typedef Common::copy_ptr<Dictionary::SURFACE_STATUS> SurfaceReply;

    ReadLogicalDriveInfo();
    ~ReadLogicalDriveInfo() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::LogicalDrive& device) override;

    // The steps, each on the drive with the reply it reads.
    void PublishConfigurationAttributes(Schema::LogicalDrive& drive, const ConfigReply& config);
    void PublishGeometryAttributes(Schema::LogicalDrive& drive, const ConfigReply& config);
    void PublishFullStripeSize(Schema::LogicalDrive& drive, const ConfigReply& config);
    void PublishCacheAttributes(Schema::LogicalDrive& drive, const ConfigReply& config);
    void PublishStatusAttributes(Schema::LogicalDrive& drive, const StatusReply& status);
    void PublishSpareStatus(Schema::LogicalDrive& drive, const StatusReply& status);
    void PublishSurfaceAnalysisAttributes(Schema::LogicalDrive& drive, const SurfaceReply& surface);
    void PublishLogicalDriveType(Schema::LogicalDrive& drive);

    // Marks physical drive `drive` below the controller REBUILDING and every
    // other drive of the map whose status is OK REBUILD_WAIT. 0xFFFF names no
    // drive.
    static void MarkRebuildingDrives(Common::shared_ptr<Core::Device> controller,
                                     std::uint16_t drive, const DriveMap& replacements);

private:
    void PublishEraseProgress(Schema::LogicalDrive& drive);
    void PublishBootTarget(Schema::LogicalDrive& drive);
};

} // namespace Operations
