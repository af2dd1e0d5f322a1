// The firmware image readers: the SEP flash's, the controller and
// cache-module flash's ROM image read, the flash operations' file read, and
// the simulated device's image check. Each reader hands back exactly the
// file's bytes; the check gives the same answer twice, and a complete image
// names a revision of four characters.
#include "fuzz/fuzz_support.h"

#include "component/enclosureflash/engine/checks.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/engine/enclosures/product_flash.h"
#include "core/operations/operation_return.h"
#include "operations/flash/controller/read_firmware_file.h"
#include "platform/sim/firmware/firmware_image.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

VASK_FUZZ_TARGET(firmware_images) {
    VaskFuzz::WriteScratchFile("sandbox/c/image.bin", data, size);
    const std::string path = "C:\\image.bin";

    std::vector<uint8_t> whole;
    size_t read = 0;
    VaskFuzz::Expect(ReadWholeImage(path, whole, read), "the SEP flash reads a whole file");
    VaskFuzz::Expect(read == size && whole.size() == size + 1 &&
                         (size == 0 || std::memcmp(whole.data(), data, size) == 0),
                     "the SEP flash holds exactly the file's bytes");

    std::vector<uint8_t> rom;
    VaskFuzz::Expect(ReadRomImage(path, rom) == EngineResult::Success, "the ROM image reads");
    VaskFuzz::Expect(rom == std::vector<uint8_t>(data, data + size), "the ROM image is the file's bytes");

    Platform::DWORD count = 0;
    std::unique_ptr<Platform::BYTE[]> buffer;
    Core::OperationReturn result;
    bool file = ReadFirmwareFile(path, count, buffer, result);
    VaskFuzz::Expect(file == (size > 0), "the flash operations read every file but an empty one");
    if (file) {
        VaskFuzz::Expect(count == size && std::memcmp(buffer.get(), data, size) == 0,
                         "the flash operations hold exactly the file's bytes");
    }

    Platform::Sim::Bytes bytes(data, data + size);
    std::string revision;
    Platform::Sim::ImageCheck check = Platform::Sim::CheckFirmwareImage(bytes, revision);
    std::string again;
    VaskFuzz::Expect(check == Platform::Sim::CheckFirmwareImage(bytes, again) && revision == again,
                     "a second check gives the same answer");
    VaskFuzz::Expect(check != Platform::Sim::ImageCheck::Complete || revision.size() == 4,
                     "a complete image names a revision of four characters");
    return 0;
}
