#include "tests/host/unwritable_folder.h"

namespace HostTest {

// A folder's right to write is not taken from the test's own user here.
UnwritableFolder::UnwritableFolder(const std::filesystem::path& path)
    : path_(path), cause_("Windows: no folder is closed to writing by these tests") {}

UnwritableFolder::~UnwritableFolder() {}

} // namespace HostTest
