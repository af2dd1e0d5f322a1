/*
 * Answers each call with a fixed value or with the caller's own text, without using the device or
 * reading a file, so no call here depends on or changes any state.
 */
#include "component/enclosureflash/checks.h"

#include "component/enclosureflash/engine_state.h"

// Filled in step by step; until then every check answers success.
int32_t CheckArray(const Common::shared_ptr<Core::Device>&) { return EngineResult::Success; }
int32_t CheckHBA(const Common::shared_ptr<Core::Device>&) { return EngineResult::Success; }
int32_t FlashArray(const Common::shared_ptr<Core::Device>&, const std::string&) {
    return EngineResult::Success;
}
// The vector is left as the caller passed it, so its content says nothing about the image; only
// the returned code does.
int32_t ReadRomImage(const std::string&, std::vector<uint8_t>&) {
    return EngineResult::ConfigurationError;
}
std::string StorageSystemName(const std::string& text) { return text; }
std::string ControllerModel(const std::string& text) { return text; }
// Gives the same empty key for every text.
std::string SubsystemKey(const std::string&) { return std::string(); }
int32_t checkArrayForFBWC(const Common::shared_ptr<Core::Device>&, const std::string&) {
    return EngineResult::Success;
}
int32_t FlashPIC(const Common::shared_ptr<Core::Device>&, const std::string&) {
    return EngineResult::Success;
}
int32_t OperationProbe(const Common::shared_ptr<Core::Device>&, const std::string&) {
    return EngineResult::Failure;
}
void CheckArrayDrives(const Common::shared_ptr<Core::Device>&, const std::string&) {}
int32_t CheckDrive(const Common::shared_ptr<Core::Device>&) { return 0; }
