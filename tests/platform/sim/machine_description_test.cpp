// Machines written as descriptions and read back: every sample machine the
// simulator builds, written, read and written again, gives an equal machine
// and the same text.
#include "platform/sim/default_machine.h"
#include "platform/sim/description/machine_writer.h"
#include "platform/sim/machine_xml.h"
#include "platform/sim/sample_machines.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace Platform::Sim;

struct Sample {
    const char* name;
    std::function<std::shared_ptr<Machine>()> build;
};

const Sample kSamples[] = {
    {"default", [] { return BuildDefaultMachine().machine; }},
    {"default copies", [] { return BuildDefaultMachineCopies(3); }},
    {"large", [] { return BuildLargeMachine(8); }},
};

TEST(MachineDescription, WrittenAndReadBackGivesAnEqualMachine) {
    for (const Sample& sample : kSamples) {
        SCOPED_TRACE(sample.name);
        std::shared_ptr<Machine> machine = sample.build();
        std::string text, error;
        ASSERT_TRUE(WriteMachineXml(*machine, text, error)) << error;
        std::shared_ptr<Machine> read = ReadMachineXml(text, error);
        ASSERT_TRUE(read) << error << "\n" << text;
        EXPECT_EQ(read->Describe(), machine->Describe());
        std::string again;
        ASSERT_TRUE(WriteMachineXml(*read, again, error)) << error;
        EXPECT_EQ(again, text);
    }
}

// Each element of the description: a valid example reads, and each fault in
// it is an error naming the element's line (line 3 in every case below).
TEST(MachineDescription, ElementsAndTheirErrors) {
    const std::string head = "<machine>\n<adapter driver=\"array-controller\" path=\"\\\\.\\Scsi0:\">";
    struct Case {
        const char* name;
        bool inController; // the body goes inside <array-controller>
        const char* body;  // on the description's third line
        const char* error; // null: reads
    } cases[] = {
        {"sense-reply", true, R"(<sense-reply opcode="0x66" unit="1" length="8"><at offset="2" data="0102"/></sense-reply>)", nullptr},
        {"sense-reply bad number", true, R"(<sense-reply opcode="0x166" data="00"/>)", "bad number '0x166' in 'opcode'"},
        {"sense-reply missing opcode", true, R"(<sense-reply data="00"/>)", "missing attribute 'opcode'"},
        {"sense-reply twice", true, R"(<sense-reply opcode="0x66" data="00"/><sense-reply opcode="0x66" data="01"/>)", "a second reply of opcode 102"},
        {"at beyond the length", true, R"(<sense-reply opcode="0x66" length="2"><at offset="1" data="0102"/></sense-reply>)", "<at> beyond the length"},
        {"data and length", true, R"(<sense-reply opcode="0x66" length="2" data="00"/>)", "'data' and 'length' exclude each other"},
        {"box by its fields", true, R"(<box index="0" product="SHELF" sep-numbers="16,17" path-ports="1E,2E"/>)", nullptr},
        {"box unknown attribute", true, R"(<box index="0" colour="red"/>)", "unknown attribute 'colour' of <box>"},
        {"box bad list", true, R"(<box index="0" sep-numbers="16,x"/>)", "bad list '16,x' in 'sep-numbers'"},
        {"box list too long", true, R"(<box index="0" path-boxes="1,1,1,1,1,1,1,1,1"/>)", "more than 8 entries in 'path-boxes'"},
        {"box twice", true, R"(<box index="0"/><box index="0"/>)", "a second <box> of index 0"},
        {"box missing index", true, R"(<box product="SHELF"/>)", "missing attribute 'index'"},
        {"controller-sep", true, R"(<box index="0"/><controller-sep number="16" revision="1.50" box-index="0"><restart away="forever" wwid-delta="-8"/></controller-sep>)", nullptr},
        {"controller-sep without its box", true, R"(<controller-sep number="16" revision="1.50" box-index="0"/>)", "SEP 16 is in box index 0, which has no <box> before it"},
        {"controller-sep twice", true, R"(<controller-sep number="19" revision="1.5"/><controller-sep number="19" revision="1.5"/>)", "a second device at number 19"},
        {"controller-sep missing revision", true, R"(<controller-sep number="19"/>)", "missing attribute 'revision'"},
        {"controller-sep bad wwid", true, R"(<controller-sep number="19" revision="1.5" wwid="50"/>)", "'wwid' must be 8 bytes (16 hex digits)"},
        {"restart bad away", true, R"(<controller-sep number="19" revision="1.5"><restart away="soon"/></controller-sep>)", "bad number 'soon' in 'away'"},
        {"flash-pass-through", true, R"(<box index="2"/><controller-drives/><flash-pass-through carriers="yes"><backplane box-index="2" version="4" updates-box="yes"/></flash-pass-through>)", nullptr},
        {"carriers without drives", true, R"(<flash-pass-through carriers="yes"/>)", "'carriers' needs a <controller-drives> before it"},
        {"backplane without its box", true, R"(<flash-pass-through><backplane box-index="2" updates-box="yes"/></flash-pass-through>)", "'updates-box' needs the <box> of index 2 before it"},
        {"nvram", true, R"(<nvram ids="4,5"><content id="4" data="01"/></nvram>)", nullptr},
        {"nvram bad id", true, R"(<nvram ids="4,256"/>)", "bad drive list '4,256' in 'ids'"},
        {"controller-drive", true, R"(<controller-drives><controller-drive number="40" kind="tape" revision="A1" length="2560"/></controller-drives>)", nullptr},
        {"controller-drive unknown kind", true, R"(<controller-drives><controller-drive number="40" kind="floppy" revision="A1"/></controller-drives>)", "'kind' must be disk, sata or tape"},
        {"sep", false, R"(<sep ciss-lun="0000000000001301" revision="1.40"><element-type type="0x0E" count="1" follows-firmware="yes"/></sep>)", nullptr},
        {"sep missing revision", false, R"(<sep ciss-lun="0000000000001301"/>)", "missing attribute 'revision'"},
        {"second device at a LUN", false, R"(<sep ciss-lun="0000000000001301" revision="1"/><scsi-device ciss-lun="0000000000001301"/>)", "a second device at ciss-lun 0000000000001301"},
        {"second device at bus/target/lun", false, R"(<scsi-device bus="0" target="1" lun="0"/><scsi-device bus="0" target="1" lun="0"/>)", "a second device at bus 0 target 1 lun 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::string text =
            c.inController
                ? head + "<array-controller>\n" + c.body + "\n</array-controller>\n</adapter>\n</machine>"
                : head + "\n" + c.body + "\n</adapter>\n</machine>";
        std::shared_ptr<Machine> machine;
        machine = ReadMachineXml(text, error);
        if (c.error == nullptr) {
            EXPECT_TRUE(machine) << error;
            continue;
        }
        EXPECT_FALSE(machine);
        EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

} // namespace
