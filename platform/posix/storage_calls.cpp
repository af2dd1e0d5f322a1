#include "platform/win32/storage_calls.h"

namespace Platform {
namespace Win32 {

// The Windows storage stack is Windows's alone.
std::shared_ptr<StorageCalls> MakeSystemStorageCalls() {
    return nullptr;
}

} // namespace Win32
} // namespace Platform
