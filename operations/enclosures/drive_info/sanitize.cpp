#include "operations/enclosures/drive_info/sanitize.h"

Sanitize::Sanitize(Core::Device&) {}

Sanitize::~Sanitize() = default;

bool Sanitize::IsWhitelistedDrive(std::string) const {
    return false;
}

void Sanitize::GetSanitizeStatus(std::string&, std::string&, std::string&, std::uint16_t&) {}

void Sanitize::GetControllerEraseStatus(std::string&, std::string&, std::string&,
                                        std::uint16_t&) {}

void Sanitize::GetDriveSanitizeStatus(std::string&, std::string&, std::string&,
                                      std::uint16_t&) {}

void Sanitize::ReadSanitizeSupport() {}
