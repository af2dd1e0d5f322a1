// The enclosure-processor flash on the simulated stack: a Schema array
// controller over a simulated one, enclosure processors behind it
// (platform/sim/controller/controller_seps.h) found by the real discovery,
// the flash performed through the device, and the requests it caused as a
// compact trace read from the request log at literal CDB offsets.
#pragma once

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "core/operations/device_operation.h"
#include "foundation/log.h"
#include "operations/enclosures/discover_sep.h"
#include "operations/flash/register_flash_operations.h"
#include "operations/flash/sep/write_flash_sep_firmware.h"
#include "operations/registration/register_device_operations.h"
#include "platform/path_map.h"
#include "platform/sim/controller/controller_seps.h"
#include "platform/sim/firmware/firmware_image.h"
#include "tests/operations/controllers/info/controller_info_fixture.h"
#include "tests/support/memory_stream.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace SepFlashTests {

using Platform::Sim::Bytes;
// A list of pairs and not a map, because a name may occur more than once: a flash of several SEPs
// passes one unique ID argument for each of them.
typedef std::vector<std::pair<std::string, std::string>> Arguments;

// The debug log's mask-2 lines, one stream for the whole test binary.
inline TestSupport::MemoryStream& FlashLog() {
    // The stream is made and added to the log on the first call only. It stays there for later
    // tests, which is why SetUp empties its text instead of adding another stream.
    static Common::shared_ptr<TestSupport::MemoryStream> stream = [] {
        Common::shared_ptr<TestSupport::MemoryStream> made(new TestSupport::MemoryStream());
        Common::Log().AddStream(2, made);
        return made;
    }();
    return *stream;
}

// The helpers that build images and operations are static and public, so that tests with a
// different fixture can use them too.
class SepFlashFixture : public InfoTests::ControllerInfoFixture {
public:
    void SetUp() override {
        ControllerInfoFixture::SetUp();
        RegisterDeviceOperations();
        RegisterFlashOperations();
        MakeController("Controller");
        root = (new Schema::ModRoot())->GetSharedThis();
        Core::DevicePublisher::Publish(*root, device);
        // Keeps working on the simulated adapter and controller, so it can be made only after
        // MakeController and is released in TearDown before the base fixture goes.
        seps.reset(new Platform::Sim::ControllerSeps(*adapter, *sim));
        // The trace is rebuilt from the request log, so the log has to keep every request of a
        // flash; a dropped one would shift positions and falsify times.
        machine->SetRequestLogLimits(Platform::Sim::kKeepAll, 64);
        FlashLog().text.clear();
        folder = TestSupport::MakeScratchFolder("sepflash");
        ASSERT_FALSE(folder.empty());
        // This folder plays drive C: of the sandbox, where WriteFile puts its files.
        std::filesystem::create_directories(folder / "c");
        // The sandbox root is global to the process, so the former one is kept here and put back
        // by TearDown.
        previousSandbox = Platform::GetSandboxRoot();
        Platform::SetSandboxRoot(folder.string());
    }
    void TearDown() override {
        root = Common::shared_ptr<Core::Device>();
        seps.reset();
        Platform::SetSandboxRoot(previousSandbox);
        std::error_code ignored;
        // The overload with an error code does not throw, so a file that cannot be removed does
        // not disturb the rest of the teardown.
        std::filesystem::remove_all(folder, ignored);
        ControllerInfoFixture::TearDown();
    }

    // Writes "C:\<name>" in the sandbox; answers its Windows path.
    std::string WriteFile(const std::string& name, const Bytes& bytes) {
        std::string path = "C:\\" + name;
        FILE* out = Platform::OpenMappedFile(path, "wb");
        EXPECT_NE(nullptr, out);
        if (out != nullptr) {
            // An empty image still produces a file, of length 0. A file that cannot be opened
            // fails the test, but the path is answered all the same.
            if (!bytes.empty()) {
                std::fwrite(bytes.data(), 1, bytes.size(), out);
            }
            std::fclose(out);
        }
        return path;
    }

    // A SEP at device number `number`; its WWID ends in `number`.
    std::shared_ptr<Platform::Sim::Sep> AddSep(uint16_t number, const std::string& product,
                                               uint8_t box, const std::string& revision = "1.00") {
        // 0x0D is the SCSI device type of enclosure services devices.
        auto sep = std::make_shared<Platform::Sim::Sep>(
            Platform::Sim::ScsiIdentity{0x0D, "VASKSIM", product, revision});
        Platform::Sim::ControllerSepPlacement placement;
        placement.product = product;
        placement.box = box;
        // Only the low byte of the number goes into the WWID, so numbers that are to have distinct
        // WWIDs must differ in that byte.
        placement.wwid[7] = static_cast<uint8_t>(number);
        seps->Add(number, sep, placement);
        // Requests goes through this map to tell which SEP a logged request was meant for; a SEP
        // that is not entered here would be missing from the trace.
        simSeps[number] = sep;
        return sep;
    }

    // SEPs 5 and 6 of the product, 5 in the higher box (flashed first), each
    // away for 60 s after its activation; discovered, the log cleared.
    void TwoSeps(const std::string& product) {
        AddSep(5, product, 2);
        AddSep(6, product, 1);
        seps->ScriptRestart(5, 60000);
        seps->ScriptRestart(6, 60000);
        // AddSep creates the simulated side only. Until the discovery has run there is no device
        // for the SEP, and SepDevice and IdOf come back empty.
        Discover();
        machine->ClearRequestLog();
    }

    // Runs the SEP discovery of the controller (again: re-enumeration).
    void Discover() {
        Operations::DiscoverSEP discovery;
        // A failed ASSERT leaves only this method; the calling test goes on.
        ASSERT_TRUE(discovery.visit(*controller).IsSuccess());
    }

    // The type is compared along with the number, so that another kind of child with the same
    // device number is not taken for the SEP. The answer is a null pointer if nothing matches.
    Common::shared_ptr<Core::Device> SepDevice(uint16_t number) {
        for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
            if ((*it)->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_SEP) &&
                (*it)->AttributeEquals(ATTR_NAME_DEVICE_NUMBER, std::to_string(number))) {
                return *it;
            }
        }
        return Common::shared_ptr<Core::Device>();
    }
    std::string IdOf(uint16_t number) {
        Common::shared_ptr<Core::Device> sep = SepDevice(number);
        return sep ? sep->GetAttributeText(ATTR_NAME_UNIQUE_ID) : std::string();
    }

    static Common::shared_ptr<Operations::WriteFlashSEPFirmware>
    Operation(const Arguments& arguments) {
        Common::shared_ptr<Operations::WriteFlashSEPFirmware> operation(
            new Operations::WriteFlashSEPFirmware());
        for (const auto& argument : arguments) {
            operation->AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, argument.first,
                                   Core::AttributeValue(argument.second));
        }
        return operation;
    }
    // Passes the address of the caller's bytes as decimal text and makes no copy. The image must
    // therefore stay alive and unchanged in size until the flash has returned; a temporary would
    // leave the address dangling.
    static Arguments BufferArguments(const Bytes& image) {
        return {
            {ATTR_NAME_BUFFER_ADDRESS, std::to_string(reinterpret_cast<uintptr_t>(image.data()))},
            {ATTR_NAME_BUFFER_SIZE, std::to_string(image.size())}};
    }
    Core::OperationReturn FlashBelow(Core::Device& target, Arguments arguments) {
        Common::shared_ptr<Operations::WriteFlashSEPFirmware> operation = Operation(arguments);
        return target.Perform(operation);
    }

    // One entry per command of interest, in order:
    //   controller: "98(p)", "99(p)", "15(n)", "scan"
    //   a SEP:      "S<n>:<mode hex>@<offset>+<length>" for WRITE BUFFER
    std::vector<std::string> Trace(bool withIdentify = true) const {
        std::vector<std::string> trace;
        for (const TracedRequest& request : Requests()) {
            // Leaving the "15(" entries out moves all later ones forward, so positions from the
            // two forms of the trace must not be mixed.
            if (withIdentify || request.text.compare(0, 3, "15(") != 0) {
                trace.push_back(request.text);
            }
        }
        return trace;
    }

    struct TracedRequest {
        std::string text;
        uint64_t tick;
    };
    std::vector<TracedRequest> Requests() const {
        // The log names a SEP by "CISS:" and the hex digits of its LUN address. This map leads
        // from that name back to the device number.
        std::map<std::string, uint16_t> sepTargets;
        for (const auto& entry : simSeps) {
            Platform::Sim::LunAddress lun = Platform::Sim::ControllerSeps::SepLun(entry.first);
            char text[32];
            std::string hex;
            for (uint8_t byte : lun) {
                std::snprintf(text, sizeof(text), "%02X", byte);
                hex += text;
            }
            sepTargets["CISS:" + hex] = entry.first;
        }
        std::vector<TracedRequest> traced;
        for (const Platform::Sim::LoggedRequest& request : machine->RequestLog()) {
            const Bytes& cdb = request.cdb;
            // Requests without a CDB, such as opens, have no opcode to look at.
            if (cdb.empty()) {
                continue;
            }
            auto sep = sepTargets.find(request.target);
            char text[64] = {0};
            // WRITE BUFFER has its mode in byte 1 and, high byte first, the offset in bytes 3 to 5
            // and the length in bytes 6 to 8. For SEP 3 the bytes 3B 0E 00 00 00 00 00 10 00
            // become "S3:0E@0+4096".
            if (sep != sepTargets.end() && cdb[0] == 0x3B && cdb.size() >= 9) {
                unsigned offset = (cdb[3] << 16) | (cdb[4] << 8) | cdb[5];
                unsigned length = (cdb[6] << 16) | (cdb[7] << 8) | cdb[8];
                std::snprintf(text, sizeof(text), "S%u:%02X@%u+%u", sep->second, cdb[1], offset,
                              length);
            } else if (request.target == "CISS:0000000000000000" && cdb[0] == 0x02) {
                std::snprintf(text, sizeof(text), "scan");
            } else if (request.target == "CISS:0000000000000000" &&
                       (cdb[0] == 0x26 || cdb[0] == 0x27) && cdb.size() >= 10) {
                // For 26 and 27 the actual command is in byte 6. The size was tested for 10
                // because byte 9 is read below.
                unsigned opcode = cdb[6];
                unsigned parameter = (cdb[2] << 24) | (cdb[3] << 16) | (cdb[4] << 8) | cdb[5];
                if (opcode == 0x15) {
                    // The number is split: low byte in byte 2, high byte in byte 9. With 5 and 1
                    // there it is 5 + 256 = 261.
                    std::snprintf(text, sizeof(text), "15(%u)", cdb[2] | (cdb[9] << 8));
                } else if (opcode == 0x98 || opcode == 0x99) {
                    std::snprintf(text, sizeof(text), "%02X(%u)", opcode, parameter);
                }
            }
            // Whatever matched none of the forms is left out, so neighbours in the trace need not
            // be neighbours in the request log.
            if (text[0] != 0) {
                traced.push_back(TracedRequest{text, request.tick});
            }
        }
        return traced;
    }
    // The virtual time between the first requests with these texts.
    uint64_t Between(const std::string& from, const std::string& to) const {
        // An entry `to` that comes before the first `from` is ignored. The answer 0 means either
        // that a text is missing or that both fall on the same tick, so a test should expect a
        // value other than 0.
        uint64_t start = 0;
        bool started = false;
        for (const TracedRequest& request : Requests()) {
            if (!started && request.text == from) {
                start = request.tick;
                started = true;
            } else if (started && request.text == to) {
                return request.tick - start;
            }
        }
        return 0;
    }

    static Bytes Image(const std::string& revision, size_t payload) {
        Bytes bytes(payload);
        for (size_t i = 0; i < payload; ++i) {
            // A fixed pattern (1, 8, 15 and so on, modulo 256) makes the image depend on revision
            // and size alone, so it can be compared byte by byte with what a SEP has installed.
            bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        return Platform::Sim::BuildFirmwareImage(revision, bytes);
    }
    static Bytes SRecordImage(const std::string& revision, size_t payload) {
        // Wraps the very image that Image builds for the same arguments, so the binary form is at
        // hand for comparison.
        std::string text = Platform::Sim::BuildSRecordText(Image(revision, payload));
        return Bytes(text.begin(), text.end());
    }

    Common::shared_ptr<Core::Device> root;
    std::unique_ptr<Platform::Sim::ControllerSeps> seps;
    std::map<uint16_t, std::shared_ptr<Platform::Sim::Sep>> simSeps;
    std::filesystem::path folder;
    std::string previousSandbox;
};

} // namespace SepFlashTests
