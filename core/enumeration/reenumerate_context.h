// ReenumerateContext: the state shared by the operations of one
// re-enumeration: the phase (1 when made, 2 during the bottom-up pass) and a
// text map; the key in use is ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID, the
// unique id of the device on which the re-enumeration started.
#pragma once

#include "foundation/map.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <string>

class ReenumerateContext {
public:
    explicit ReenumerateContext(int32_t phase);
    virtual ~ReenumerateContext();

    int32_t GetPhase() const { return phase_; }
    void SetPhase(int32_t phase) { phase_ = phase; }
    // Inserts the key when absent, then sets its value.
    void SetText(const std::string& key, const std::string& value);
    // The value; empty for an absent key.
    std::string GetText(const std::string& key) const;
    bool Has(const std::string& key) const;
    // Phase 2: read and discover operations choose their bottom-up work.
    bool IsBottomUpPhase() const { return phase_ == 2; }

private:
    int32_t phase_;
    Common::map<std::string, std::string> texts_;
};

// The process-wide default context (phase 1, no texts) that operations carry
// between re-enumerations. Made when the library is loaded.
Common::shared_ptr<ReenumerateContext> GetDefaultReenumerateContext();
