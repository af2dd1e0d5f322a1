// Sanitize capabilities and erase status of one drive behind an array
// controller. Construction reads the capabilities (from the controller when
// it supports sanitize, else, when allowed, from the drive itself); the
// status reads are separate calls. Failed commands leave results false or 0
// and reach no caller's result.
#pragma once

#include "core/attributes/attribute_publisher.h"
#include "core/devices/device.h"
#include "foundation/shared_ptr.h"
#include "schema/drives/drive_devices.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The drive models whose sanitize is known to behave: 19 model numbers of 11
// characters, then the empty row that ends the table.
constexpr std::size_t SANITIZE_WHITELIST_ROWS = 20;
extern const char* const SanitizeWhitelist[SANITIZE_WHITELIST_ROWS];

class Sanitize : public Core::AttributePublisher {
public:
    explicit Sanitize(Core::Device& drive);
    ~Sanitize() override;
    Sanitize(const Sanitize&) = delete;
    Sanitize& operator=(const Sanitize&) = delete;

    // Capability results, read after construction.
    bool IsControllerSanitizeSupported() const { return controllerSanitizeSupported; }
    bool IsDirectAccessAllowed() const { return directAccessAllowed; }
    bool IsSanitizeSupported() const { return sanitizeSupported; }
    bool IsCryptoScrambleSupported() const { return cryptoScrambleSupported; }
    bool IsBlockEraseSupported() const { return blockEraseSupported; }
    bool IsOverwriteSupported() const { return overwriteSupported; }
    bool IsSelfDescribed() const { return selfDescribed; }
    bool IsUnrestrictedSupported() const { return unrestrictedSupported; }
    std::uint16_t GetSanitizeEstimatedTime() const { return sanitizeEstimatedTime; }
    std::uint16_t GetCryptoScrambleEstimatedTime() const { return cryptoScrambleEstimatedTime; }

    // True for a self-described drive; else the model text (the 40
    // characters of the identify record), with a leading "QZ " dropped and
    // then trimmed, equals a row of SanitizeWhitelist.
    bool IsWhitelistedDrive(std::string model) const;

    // Each fills the four outputs a rule names and leaves the others as the
    // caller set them. GetSanitizeStatus asks the controller when it
    // supports sanitize, else the drive.
    void GetSanitizeStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                           std::uint16_t& percent);
    void GetControllerEraseStatus(std::string& status, std::string& eraseStatus,
                                  std::string& pattern, std::uint16_t& percent);
    void GetDriveSanitizeStatus(std::string& status, std::string& eraseStatus,
                                std::string& pattern, std::uint16_t& percent);

private:
    void ReadSanitizeSupport();
    bool IsDirectAccessSanitizeAllowed() const;
    void ReadControllerSanitizeSupport();
    void ReadDriveSanitizeSupport();
    void ReadSCSISanitizeSupport(const std::string& interface);
    void ReadATASanitizeSupport(const std::string& interface);
    // The vendor sanitize page (60 bytes) once accepted; `overwriteKind` and
    // `blockEraseKind` name the interface whose method the page may add.
    void ApplyVendorPage(const std::uint8_t* page, bool overwriteKind, bool blockEraseKind);
    void ReadSCSISanitizeStatus(std::string& status, std::string& eraseStatus,
                                std::string& pattern, std::uint16_t& percent);
    void ReadATASanitizeStatus(std::string& status, std::string& eraseStatus,
                               std::string& pattern, std::uint16_t& percent);
    std::string DriveInterface() const;

    Common::shared_ptr<Core::Device> drive;
    Schema::PhysicalDrive* driveDevice = nullptr;
    Common::shared_ptr<Core::Device> controller;
    std::uint16_t driveNumber = 0;
    bool controllerSanitizeSupported = false;
    bool directAccessAllowed = false;
    bool sanitizeSupported = false;
    bool cryptoScrambleSupported = false;
    bool blockEraseSupported = false;
    bool overwriteSupported = false;
    bool selfDescribed = false;
    bool unrestrictedSupported = false;
    std::uint16_t sanitizeEstimatedTime = 0;
    std::uint16_t cryptoScrambleEstimatedTime = 0;
};
