// The named controller commands: command classes of the table that adjust
// the request before the template's send.
#pragma once

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"

// The feature pages (controller discovery and reading send parameter
// 0xFFFF0000).
class GetSenseFeaturePages : public SenseControllerCommand<SenseFeaturePagesTrait> {
public:
    using SenseControllerCommand<SenseFeaturePagesTrait>::SenseControllerCommand;
};

class GetPowerMode : public SenseControllerCommand<GetPowerModeTrait> {
public:
    using SenseControllerCommand<GetPowerModeTrait>::SenseControllerCommand;
};

class GetTotalBoardPower : public SenseControllerCommand<GetTotalBoardPowerTrait> {
public:
    using SenseControllerCommand<GetTotalBoardPowerTrait>::SenseControllerCommand;
};

// I2C information: parameter 0x10000.
class SenseI2CInfo : public SenseControllerCommand<SenseI2CInfoTrait> {
public:
    bool Send(BMICDevice& device) override {
        SetParameter(0x10000);
        return SenseControllerCommand<SenseI2CInfoTrait>::Send(device);
    }
};

// MCTP information: parameter 0x20000.
class SenseMCTPInfo : public SenseControllerCommand<SenseMCTPInfoTrait> {
public:
    bool Send(BMICDevice& device) override {
        SetParameter(0x20000);
        return SenseControllerCommand<SenseMCTPInfoTrait>::Send(device);
    }
};

// The SSD-cache senses of one logical drive: byte 1 = 1, parameter =
// selector x 65,536 + logical-drive number.
class SenseControllerCacheConfigBase : public SenseControllerCommand<SenseSSDCacheLUNTrait> {
public:
    static constexpr Platform::DWORD SELECTOR_SETTINGS = 0;
    static constexpr Platform::DWORD SELECTOR_STATISTICS = 1;
    static constexpr Platform::DWORD SELECTOR_RAM_INFO = 3;

    Platform::WORD GetLogicalDrive() const { return logicalDrive; }
    Platform::DWORD GetSelector() const { return selector; }

    bool Send(BMICDevice& device) override {
        GetRequest()->unitLow = 1;
        SetParameter(selector * 65536u + logicalDrive);
        return SenseControllerCommand<SenseSSDCacheLUNTrait>::Send(device);
    }

protected:
    SenseControllerCacheConfigBase(Platform::WORD drive, Platform::DWORD selector_)
        : logicalDrive(drive), selector(selector_) {}

private:
    Platform::WORD logicalDrive;
    Platform::DWORD selector;
};

class SenseControllerCacheConfigSettings : public SenseControllerCacheConfigBase {
public:
    explicit SenseControllerCacheConfigSettings(Platform::WORD drive)
        : SenseControllerCacheConfigBase(drive, SELECTOR_SETTINGS) {}
};

class SenseControllerCacheConfigStatistics : public SenseControllerCacheConfigBase {
public:
    explicit SenseControllerCacheConfigStatistics(Platform::WORD drive)
        : SenseControllerCacheConfigBase(drive, SELECTOR_STATISTICS) {}
};

class SenseControllerCacheRamInfo : public SenseControllerCacheConfigBase {
public:
    explicit SenseControllerCacheRamInfo(Platform::WORD drive)
        : SenseControllerCacheConfigBase(drive, SELECTOR_RAM_INFO) {}
};

// Statistics of one drive: the parameter keeps the drive number's low byte
// (bits 24-31) and carries the first selector in bits 16-23 and the second in
// bits 8-15 (block bytes 3 and 4).
class SenseMNPStatistics : public SensePhysicalDriveCommand<SenseMNPStatisticsTrait, 0> {
public:
    SenseMNPStatistics(Platform::WORD drive, Platform::BYTE firstSelector,
                       Platform::BYTE secondSelector)
        : SensePhysicalDriveCommand<SenseMNPStatisticsTrait, 0>(drive), first(firstSelector),
          second(secondSelector) {}

    bool Send(BMICDevice& device) override {
        SetParameter((GetParameter() & 0xFF000000u) | static_cast<Platform::DWORD>(first) << 16 |
                     static_cast<Platform::DWORD>(second) << 8);
        return SensePhysicalDriveCommand<SenseMNPStatisticsTrait, 0>::Send(device);
    }

private:
    Platform::BYTE first;
    Platform::BYTE second;
};

// Sensor temperatures: the send copies the low byte of the held value (1)
// into block byte 9.
class SenseSensorInfoTemps : public SenseControllerCommand<SenseSensorInfoTrait> {
public:
    SenseSensorInfoTemps() : value(1) {}

    bool Send(BMICDevice& device) override {
        SetByte9(static_cast<Platform::BYTE>(value & 0xFF));
        return SenseControllerCommand<SenseSensorInfoTrait>::Send(device);
    }

private:
    Platform::DWORD value;
};
