// The controller's encryption status: the supported flags (feature page 7 or
// the identify reply), the state bits of dwEncryptionStatus, and the state
// read through the encryption senses (opcode 0x1E, sub-page in the
// parameter). The senses share one result of the worker's own: after a
// failure no later sense is sent, while the later steps still remove their
// attributes. Nothing reaches the caller's result.
#pragma once

#include "operations/controllers/info/worker_support.h"

#include <string>

namespace Schema {
class ArrayController;
}

namespace Operations {
namespace ControllerInfo {

// The recovery question that marks the one-button encryption mode: 255
// printable characters.
extern const char kOneButtonEncryptionMarker[];

void ReadEncryptionStatus(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePages& featurePages, bool featurePagesSupported);

} // namespace ControllerInfo
} // namespace Operations
