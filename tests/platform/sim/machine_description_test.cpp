// Machines written as descriptions and read back: every sample machine the
// simulator builds, written, read and written again, gives an equal machine
// and the same text.
#include "platform/sim/builders/default_machine.h"
#include "platform/sim/description/machine_writer.h"
#include "platform/sim/machine_xml.h"
#include "platform/sim/os_devices/os_devices.h"
#include "platform/sim/builders/sample_machines.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace Platform::Sim;

// A row pairs a label for failure messages with a builder function rather than a finished machine,
// so the table costs nothing until the test runs and a failing builder fails under its own label.
struct Sample {
    const char* name;
    // The caller owns the returned machine through the shared pointer; nothing else that the
    // builder made is kept by the row.
    std::function<std::shared_ptr<Machine>()> build;
};

// The lambdas give builders of different shapes one signature. The default builder returns a
// larger result, of which the machine alone outlives the call, and the copies and large builders
// get their counts fixed here, 3 and 8. A new sample builder is covered by adding a row.
const Sample kSamples[] = {
    {"default", [] { return BuildDefaultMachine().machine; }},
    {"default copies", [] { return BuildDefaultMachineCopies(3); }},
    {"large", [] { return BuildLargeMachine(8); }},
    {"mixed", [] { return BuildMixedMachine(); }},
};

// Two comparisons work together here. Describe() sets the machine read back against the one built,
// which catches a part the writer leaves out: such a loss would give the same text both times. The
// second text then shows that writing is stable, including for details that Describe() might not
// mention.
TEST(MachineDescription, WrittenAndReadBackGivesAnEqualMachine) {
    for (const Sample& sample : kSamples) {
        // The label is attached to failures inside this pass of the loop, since the assertions
        // themselves look the same for all samples.
        SCOPED_TRACE(sample.name);
        std::shared_ptr<Machine> machine = sample.build();
        std::string text, error;
        // A failed write leaves no text worth reading, so the test stops. ASSERT returns from the
        // whole test function, which means the samples after a failing one are not run.
        ASSERT_TRUE(WriteMachineXml(*machine, text, error)) << error;
        std::shared_ptr<Machine> read = ReadMachineXml(text, error);
        // The reader reports failure by a null pointer and a message that starts with a line
        // number, so the generated text is printed along with it to let that line be found.
        ASSERT_TRUE(read) << error << "\n" << text;
        EXPECT_EQ(read->Describe(), machine->Describe());
        std::string again;
        ASSERT_TRUE(WriteMachineXml(*read, again, error)) << error;
        // This compares exact text, so the order of elements and attributes and the form of
        // numbers must come out the same from a machine that was read as from one that was built
        // in code.
        EXPECT_EQ(again, text);
    }
}

// Each element of the description: a valid example reads, and each fault in
// it is an error naming the element's line (line 3 in every case below).
TEST(MachineDescription, ElementsAndTheirErrors) {
    // Rows that share a fault, such as a missing attribute or a second element of the same kind,
    // are repeated per element because each expected message names the element, attribute or
    // address concerned.
    struct Case {
        const char* name;
        // True also relies on the default driver below. False puts the body directly inside the
        // adapter, where devices with an address of their own belong.
        bool inController; // the body goes inside <array-controller>
        const char* body;  // on the description's third line
        // A part of the message, without the line prefix, which is checked separately. Wording
        // around this part may change without breaking the row.
        const char* error; // null: reads
        // The default member value lets most rows end after the error. Rows for disks and ATA
        // devices name scsi-port and those for NVMe devices name nvme, so that the body sits under
        // an adapter of a fitting kind.
        const char* driver = "array-controller";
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
        {"controller-firmware", true, R"(<controller-command opcode="0x11" length="1024"/><controller-firmware revision="1.00"/>)", nullptr},
        {"controller-firmware unknown attribute", true, R"(<controller-firmware revision="1.00" rom="2"/>)", "unknown attribute 'rom' of <controller-firmware>"},
        {"controller-firmware missing revision", true, R"(<controller-firmware/>)", "missing attribute 'revision'"},
        {"controller-firmware twice", true, R"(<controller-firmware revision="1.00"/><controller-firmware revision="2.00"/>)", "a second <controller-firmware>"},
        {"cache-module", true, R"(<sense-reply opcode="0xC1" parameter="0" length="512"/><cache-module revision="3"/>)", nullptr},
        {"cache-module outside the cache status", true, R"(<cache-module revision="3" cache-status="no"/>)", nullptr},
        {"cache-module unknown element", true, R"(<cache-modul revision="3"/>)", "unexpected element <cache-modul>"},
        {"cache-module bad number", true, R"(<cache-module revision="256" cache-status="no"/>)", "bad number '256' in 'revision'"},
        {"cache-module missing revision", true, R"(<cache-module cache-status="no"/>)", "missing attribute 'revision'"},
        {"cache-module twice", true, R"(<cache-module revision="3" cache-status="no"/><cache-module revision="4" cache-status="no"/>)", "a second <cache-module>"},
        {"cache-module without the cache status", true, R"(<cache-module revision="3"/>)", "needs a <sense-reply opcode=\"0xC1\"> before it"},
        {"sep", false, R"(<sep ciss-lun="0000000000001301" revision="1.40"><element-type type="0x0E" count="1" follows-firmware="yes"/></sep>)", nullptr},
        {"sep missing revision", false, R"(<sep ciss-lun="0000000000001301"/>)", "missing attribute 'revision'"},
        {"second device at a LUN", false, R"(<sep ciss-lun="0000000000001301" revision="1"/><scsi-device ciss-lun="0000000000001301"/>)", "a second device at ciss-lun 0000000000001301"},
        {"scsi-disk", false, R"(<scsi-disk bus="0" target="2" lun="0" vendor="VASKSIM" product="DISK" revision="A100" blocks="0x1000" serial="S1"><log-page code="0x36" data="3600"/><pending-sense data="7000"/></scsi-disk>)", nullptr, "scsi-port"},
        {"scsi-disk unknown part", false, R"(<scsi-disk bus="0" target="2" lun="0"><mode-page data="00"/></scsi-disk>)", "unexpected element <mode-page>", "scsi-port"},
        {"scsi-disk bad number", false, R"(<scsi-disk bus="0" target="2" lun="0" block-size="x512"/>)", "bad number 'x512' in 'block-size'", "scsi-port"},
        {"scsi-disk missing address", false, R"(<scsi-disk vendor="VASKSIM"/>)", "a <scsi-disk> needs ciss-lun, sas-address or bus/target/lun", "scsi-port"},
        {"scsi-disk twice", false, R"(<scsi-disk bus="0" target="2" lun="0"/><scsi-disk bus="0" target="2" lun="0"/>)", "a second device at bus 0 target 2 lun 0", "scsi-port"},
        {"ata-device", false, R"(<ata-device bus="0" target="1" lun="0" identify="0040"/>)", nullptr, "scsi-port"},
        {"ata-device unknown attribute", false, R"(<ata-device bus="0" target="1" lun="0" model="X"/>)", "unknown attribute 'model' of <ata-device>", "scsi-port"},
        {"ata-device bad number", false, R"(<ata-device bus="0" target="256" lun="0"/>)", "bad number '256' in 'target'", "scsi-port"},
        {"ata-device missing target", false, R"(<ata-device bus="0" lun="0"/>)", "missing attribute 'target'", "scsi-port"},
        {"ata-device twice", false, R"(<ata-device bus="0" target="1" lun="0"/><ata-device bus="0" target="1" lun="0"/>)", "a second device at bus 0 target 1 lun 0", "scsi-port"},
        {"nvme-device", false, R"(<nvme-device><identify-controller data="E7A4"/><identify-namespace nsid="1" data="00"/><log-page id="2" data="01"/></nvme-device>)", nullptr, "nvme"},
        {"nvme-device unknown part", false, R"(<nvme-device><feature id="7"/></nvme-device>)", "unexpected element <feature>", "nvme"},
        {"nvme-device bad number", false, R"(<nvme-device><log-page id="0x100" data="01"/></nvme-device>)", "bad number '0x100' in 'id'", "nvme"},
        {"nvme-device missing nsid", false, R"(<nvme-device><identify-namespace data="00"/></nvme-device>)", "missing attribute 'nsid'", "nvme"},
        {"nvme-device twice", false, R"(<nvme-device/><nvme-device/>)", "a second <nvme-device> on one adapter", "nvme"},
        {"nvme namespace twice", false, R"(<nvme-device><identify-namespace nsid="1" data="00"/><identify-namespace nsid="1" data="01"/></nvme-device>)", "a second namespace 1", "nvme"},
        {"second device at bus/target/lun", false, R"(<scsi-device bus="0" target="1" lun="0"/><scsi-device bus="0" target="1" lun="0"/>)", "a second device at bus 0 target 1 lun 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::string head =
            std::string("<machine>\n<adapter driver=\"") + c.driver + "\" path=\"\\\\.\\Scsi0:\">";
        const std::string text =
            c.inController
                ? head + "<array-controller>\n" + c.body + "\n</array-controller>\n</adapter>\n</machine>"
                : head + "\n" + c.body + "\n</adapter>\n</machine>";
        std::shared_ptr<Machine> machine;
        machine = ReadMachineXml(text, error);
        // A valid row is checked for being readable and no more; its values are not compared with
        // anything here. The continue keeps it away from the error checks below.
        if (c.error == nullptr) {
            EXPECT_TRUE(machine) << error;
            continue;
        }
        // EXPECT rather than ASSERT, so the message is still checked and printed when a machine
        // comes back by mistake, and the remaining rows still run.
        EXPECT_FALSE(machine);
        EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// The SCSI view of an OS disk: the device an adapter holds at the disk's
// address, or a device of the disk's own; the errors name line 3.
TEST(MachineDescription, OsDiskScsiViews) {
    // Tells where the disk's target must come from: the very object held by the adapter, or a
    // separate one. None is for the rows that expect an error, which leave the loop before the
    // view is looked at.
    enum class View { None, Adapters, Own };
    struct Case {
        const char* name;
        // The body is a sibling of the adapter, not its child, and refers to it by path.
        const char* body; // after the adapter, on the third line
        const char* error; // null: reads
        // A row that should read has to set this. Left at None it would be compared as if it were
        // Own, since the check below asks just whether the view is Adapters.
        View view = View::None;
    } cases[] = {
        {"the adapter's device", R"(<os-disk interface="d1" number="1" target-id="2" adapter="\\.\Scsi3:"/>)", nullptr, View::Adapters},
        {"a device of its own", R"(<os-disk interface="d1" number="1" bus-type="17"><scsi-disk vendor="NVMe" product="P" revision="N1"/></os-disk>)", nullptr, View::Own},
        {"a plain device of its own", R"(<os-disk interface="d1" number="1"><scsi-device type="0x5"/></os-disk>)", nullptr, View::Own},
        {"no such adapter", R"(<os-disk interface="d1" number="1" target-id="2" adapter="\\.\Scsi9:"/>)", R"(no adapter '\\.\Scsi9:' before the OS disk)"},
        {"no device at the address", R"(<os-disk interface="d1" number="1" target-id="3" adapter="\\.\Scsi3:"/>)", R"(adapter '\\.\Scsi3:' has no device at path-id 0 target-id 3 lun 0)"},
        {"bad number", R"(<os-disk interface="d1" number="1" target-id="x" adapter="\\.\Scsi3:"/>)", "bad number 'x' in 'target-id'"},
        {"two devices", R"(<os-disk interface="d1" number="1" target-id="2" adapter="\\.\Scsi3:"><scsi-disk/></os-disk>)", "an <os-disk> holds one device"},
        {"unknown device", R"(<os-disk interface="d1" number="1"><sep revision="1.00"/></os-disk>)", "unexpected element <sep>"},
        {"unknown attribute", R"(<os-disk interface="d1" number="1" adaptor="\\.\Scsi3:"/>)", "unknown attribute 'adaptor' of <os-disk>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string("<machine>\n") +
                                 R"(<adapter driver="scsi-port" path="\\.\Scsi3:"><scsi-disk bus="0" target="2" lun="0"/></adapter>)" +
                                 "\n" + c.body + "\n</machine>";
        std::string error;
        std::shared_ptr<Machine> machine = ReadMachineXml(text, error);
        if (c.error != nullptr) {
            EXPECT_FALSE(machine);
            EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        // The machine is dereferenced from here on, so a null one must end the test.
        ASSERT_TRUE(machine) << error;
        // Guards the front() calls below, which are undefined on an empty list.
        ASSERT_EQ(machine->Os().Disks().size(), 1u);
        const std::shared_ptr<ScsiTarget> target = machine->Os().Disks().front()->target;
        // A null target would also differ from the adapter's device and so pass as a device of the
        // disk's own.
        ASSERT_TRUE(target);
        // The first entry is the right one because the description above has one adapter with one
        // disk; a second device there would make this depend on the container's order.
        const std::shared_ptr<ScsiTarget> held = machine->Adapters().front()->ScsiTargets().begin()->second;
        // Compares pointers, not contents: sharing means one object, so that a change made through
        // the adapter is seen through the disk. An equal copy would fail the Adapters row.
        EXPECT_EQ(target == held, c.view == View::Adapters);
        // Written, it reads back as the same machine.
        std::string written;
        ASSERT_TRUE(WriteMachineXml(*machine, written, error)) << error;
        std::shared_ptr<Machine> again = ReadMachineXml(written, error);
        ASSERT_TRUE(again) << error << "\n" << written;
        EXPECT_EQ(again->Describe(), machine->Describe());
        // The sharing must survive the text as well. If the writer put the adapter's device inside
        // the OS disk as its own, reading would create two objects and this would be false where
        // true is expected.
        EXPECT_EQ(again->Os().Disks().front()->target ==
                      again->Adapters().front()->ScsiTargets().begin()->second,
                  c.view == View::Adapters);
    }
}

} // namespace
