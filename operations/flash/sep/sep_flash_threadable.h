// The enclosure-processor (SEP) download workers. One worker knows one SEP,
// the image in the caller's memory and its product's download procedure; it
// downloads with WRITE BUFFER, optionally activates (mode 0x0F) and finds the
// SEP again afterwards, and keeps its outcome in `result`.
//
// Workers are thread bodies: in parallel mode the coordinator runs each on a
// thread of its own. Everything a body needs is taken at construction, on the
// coordinator's thread: the run operation and Flash take no device lock, copy
// no tree pointer and read no attribute. Construction, Reset, Rediscover and
// the reading of `result` stay on the coordinator's thread.
#pragma once

#include "core/attributes/attribute_publisher.h"
#include "core/devices/device.h"
#include "core/operations/operation_return.h"
#include "foundation/shared_ptr.h"
#include "foundation/thread.h"
#include "platform/types.h"

#include <cstdint>
#include <string>

namespace Schema {
class SEP;
}

namespace Operations {

// What carries a SEP's commands, as its owner found by the operation says:
// an array controller, a CSMI host bus adapter, or a plain SCSI adapter's
// port driver (which has no request that pauses its other I/O).
enum class SepRoute { ArrayController, CsmiAdapter, PlainAdapter };

class SEPFlashThreadable : public Common::Synchronization::Threadable,
                           public Core::AttributePublisher {
public:
    ~SEPFlashThreadable() override;

    // The run operation: Flash.
    void operator()() override;

    // CSMI pause (code 1) / resume (code 0) of a SEP behind a CSMI host bus
    // adapter; nothing behind an array controller (its coordinator pauses
    // the controller) or a plain adapter. Outcomes are ignored.
    virtual void PauseActivity();
    virtual void Flash() = 0;
    // Nothing here; the Mode F reset of the ModeEF worker.
    virtual void Reset();
    // True here; the ModeEF worker searches the controller for the SEP.
    virtual bool Rediscover();
    virtual void ResumeActivity();

    const Core::OperationReturn& Result() const { return result; }
    // The SEP's unique id, taken at construction (empty when it has none).
    const std::string& UniqueId() const { return uniqueId; }
    // Records a failure that happened outside the worker (its thread did not
    // start): `status` with the SEP's unique id.
    void RecordFailure(const char* status);
    // The body ended by an exception on its thread: the result becomes a
    // failure with the SEP's unique id, made at construction (nothing is
    // allocated here).
    void Failed() noexcept override;

protected:
    SEPFlashThreadable(Common::shared_ptr<Core::Device> device, const std::string& productKey,
                       const uint8_t* image, uint32_t imageSize, SepRoute route);

    // Sets ATTR_NAME_UNIQUE_ID of `result` (nothing when the id is empty).
    void SetUniqueId();
    // The binary download of the Mode 7 and Mode E workers: pause, "Flash
    // started", the chunks, resume, "Flash succeeded" / "Flash failed", the id.
    void DownloadAroundPause(Platform::DWORD mode, Platform::DWORD chunkSize);

    Core::OperationReturn result;
    Common::shared_ptr<Core::Device> device;
    std::string productKey;
    const uint8_t* image;
    uint32_t imageSize;
    bool viaArrayController;
    bool viaPlainAdapter;
    // Taken at construction: the SEP (null when the device is none) and its id.
    Schema::SEP* sep;
    std::string uniqueId;
    // The result of a body that ended by an exception.
    Core::OperationReturn failedResult;
};

class Mode7SEPFlashThreadable : public SEPFlashThreadable {
public:
    Mode7SEPFlashThreadable(Common::shared_ptr<Core::Device> device, const std::string& productKey,
                            const uint8_t* image, uint32_t imageSize, SepRoute route);
    void Flash() override;
};

class ModeESEPFlashThreadable : public SEPFlashThreadable {
public:
    ModeESEPFlashThreadable(Common::shared_ptr<Core::Device> device, const std::string& productKey,
                            const uint8_t* image, uint32_t imageSize, uint32_t chunkSize,
                            SepRoute route);
    void Flash() override;

private:
    uint32_t chunkSize;
};

class ModeEFSEPFlashThreadable : public SEPFlashThreadable {
public:
    // Captures the SEP's identity and location: behind an array controller
    // from the controller's identify reply (one 0x15 command), else from the
    // SEP's attributes.
    ModeEFSEPFlashThreadable(Common::shared_ptr<Core::Device> device,
                             const std::string& productKey, const uint8_t* image,
                             uint32_t imageSize, SepRoute route);

    // PauseActivity, then Flash.
    void operator()() override;
    void Flash() override;
    void Reset() override;
    bool Rediscover() override;

    // "port:box" of the log lines; behind a plain adapter "<path>, <its
    // SCSI:bus:target:lun>", as its device line names it.
    std::string LocationText() const;
    const std::string& WwidText() const { return wwidText; }

private:
    void WriteLine(const char* text) const;

    std::string wwidText;
    float firmwareRevision = 0;
    std::string port;
    std::string multipathPort;
    uint8_t box = 0;
    uint8_t multipathBox = 0;
    // Behind a plain adapter: its box text, "SCSI:bus:target:lun".
    std::string boxText;
    // The capture's identify failed: the WWID text is unknown, not zero.
    bool wwidKnown = false;
};

} // namespace Operations
