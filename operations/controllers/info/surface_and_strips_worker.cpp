/*
 * Turns identify, surface and MNP replies that the caller already holds into attributes of the
 * controller. The three readers do not call each other and share nothing but the controller.
 * Surface analysis depends on an identify flag, while the MNP delay and the strip sizes depend on
 * support attributes that must be set beforehand. Reply fields are read through ReplyFields, so
 * one that the buffer does not cover counts as 0.
 */
#include "operations/controllers/info/controller_info_workers.h"
#include "operations/controllers/info/worker_support.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "schema/array_controller.h"

#include <cstdint>

namespace Operations {
namespace ControllerInfo {

namespace {
namespace F = Dictionary::Fields::IDENTIFY_CONTROLLER;
// Stands in for the reply's delay when the controller has no configured logical drives.
const Platform::WORD kDefaultMnpDelay = 60;
} // namespace

void ReadSurfaceAnalysis(Schema::ArrayController& controller, const IdentifyReply& identify,
                         const Common::copy_ptr<Dictionary::SURFACE_STATUS>& surface) {
    namespace S = Dictionary::Fields::SURFACE_STATUS;
    // These four go before the flag test, so that a controller leaving at the early return does
    // not keep their values from a previous read.
    controller.RemoveAttribute(ATTR_NAME_SURFACE_ANALYSIS_DELAY);
    controller.RemoveAttribute(ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED);
    controller.RemoveAttribute(ATTR_NAME_CURRENT_PARALLEL_SURFACE_SCAN_COUNT);
    controller.RemoveAttribute(ATTR_NAME_MAX_PARALLEL_SURFACE_SCAN_COUNT);
    // A set bit 11 ends the read with no surface settings published. An identify reply too short
    // for the flags reads as 0 and so carries on.
    if (BitOf(ReplyFields<Dictionary::IDENTIFY_CONTROLLER>(identify).Get(F::dwYetMoreControllerFlags), 11)) {
        return;
    }
    ReplyFields<Dictionary::SURFACE_STATUS> reply(surface);
    const Platform::WORD delay = reply.Get(S::wSurfaceDelay);
    SetValue(controller, ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED, Common::FormatUnsignedDecimal(delay));
    // Integer division drops the remainder: a delay of 35 is published as 35 in the extended
    // attribute and as 3 here. A delay of 1 gives 0 here and is the one value that turns
    // aggressive mode on.
    SetValue(controller, ATTR_NAME_SURFACE_ANALYSIS_DELAY, Common::FormatUnsignedDecimal(delay / 10u));
    PublishBoolean(controller, ATTR_NAME_SURFACE_ANALYSIS_MODE_AGGRESSIVE, delay == 1);
    const Platform::BYTE maximum = reply.Get(S::bMaxParallelScanLimit);
    // Both conditions are needed: a structure length of 1447 is still too short, and a maximum of
    // 0 or 1 means no parallel scan. Otherwise support is published as false and the two counts
    // stay removed.
    if (reply.Get(S::dwFixedStructureLength) > 1447 && maximum > 1) {
        PublishBoolean(controller, ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED, true);
        SetValue(controller, ATTR_NAME_CURRENT_PARALLEL_SURFACE_SCAN_COUNT,
                 Common::FormatByteDecimal(reply.Get(S::bCurrentParallelScanLimit)));
        SetValue(controller, ATTR_NAME_MAX_PARALLEL_SURFACE_SCAN_COUNT, Common::FormatByteDecimal(maximum));
    } else {
        PublishBoolean(controller, ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED, false);
    }
}

void ReadMNPDelay(Schema::ArrayController& controller, const IdentifyReply& identify,
                  const Common::copy_ptr<Dictionary::MNP_STATUS>& mnp) {
    namespace M = Dictionary::Fields::MNP_STATUS;
    controller.RemoveAttribute(ATTR_NAME_MNP_DELAY);
    if (!controller.AttributeEquals(ATTR_NAME_VOD_SUPPORTED, ATTR_VALUE_VOD_SUPPORTED_TRUE)) {
        return;
    }
    // With a count of 0 the MNP reply is not consulted and 60 is published. With drives present, a
    // reply that lacks the field gives 0, not the default.
    const Platform::WORD delay = ConfiguredLogicalDriveCount(identify) != 0
                                     ? ReplyFields<Dictionary::MNP_STATUS>(mnp).Get(M::wMNPDelay)
                                     : kDefaultMnpDelay;
    SetValue(controller, ATTR_NAME_MNP_DELAY, Common::FormatUnsignedDecimal(delay));
}

void ReadMinimumStripSizes(Schema::ArrayController& controller, const IdentifyReply& identify) {
    // Without support the function returns before touching either size. With it, both are set even
    // when the reply reads as 0.
    if (!controller.IsAttributeTrue(ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED)) {
        return;
    }
    ReplyFields<Dictionary::IDENTIFY_CONTROLLER> reply(identify);
    SetValue(controller, ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE,
             Core::AttributeValue(static_cast<unsigned short>(reply.Get(F::wMinRAID01StripSize))));
    SetValue(controller, ATTR_NAME_MIN_PARITY_STRIP_SIZE,
             Core::AttributeValue(static_cast<unsigned short>(reply.Get(F::wMinParityStripSize))));
}

} // namespace ControllerInfo
} // namespace Operations
