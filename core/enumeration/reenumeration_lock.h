// The process-wide re-enumeration lock, for the code of the core that must
// take it outside a re-enumeration: one re-enumeration at a time in the
// process, and its owner may enter it again. Lock order: this lock before
// any device's own lock.
#pragma once

#include "foundation/non_copyable.h"

namespace Core {

// Holds the lock from construction to destruction when `take` is true; does
// nothing otherwise.
class ReenumerationGuard : public Common::NonCopyable {
public:
    explicit ReenumerationGuard(bool take);
    ~ReenumerationGuard() override;

private:
    bool taken_;
};

} // namespace Core
