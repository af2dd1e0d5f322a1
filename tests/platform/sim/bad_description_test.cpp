// Descriptions the simulator refuses, each with its whole refusal: the line
// and the words a user reads. The reader's structure may change; these texts
// may not.
#include "platform/sim/adapters/sas_expander.h"
#include "platform/sim/machine_xml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Platform::Sim;

// Line 2 holds an array controller's adapter, line 3 a SCSI port's with a
// disk, an ATA device and an expander, line 4 an NVMe adapter; the case's
// element is on line 5 (or inside the controller, on line 5 too).
const char kHead[] = "<machine>\n"
                     R"(<adapter driver="array-controller" path="\\.\Scsi0:"><array-controller/></adapter>)" "\n"
                     R"(<adapter driver="scsi-port" path="\\.\Scsi1:"><scsi-disk bus="0" target="2" lun="0" product="DISK"/><ata-device bus="0" target="1" lun="0"/></adapter>)" "\n"
                     R"(<adapter driver="nvme" path="\\.\Scsi2:"><nvme-device/></adapter>)" "\n";

// One refused description and the refusal it must get. A body is meant to be wrong in the way its
// name says, with the rest of it acceptable, because the reader reports a single error and another
// mistake could be reported in its place.
struct Bad {
    // Names the case in a failure's trace; it plays no part in the reading.
    const char* name;
    const char* body;  // on line 5, inside <machine>
    // Includes the "line N: " prefix. The bodies are mostly raw strings and these are ordinary
    // ones, so the same path is written with doubled backslashes here: '\\\\.\\Scsi1:' is the text
    // \\.\Scsi1: that the body shows as it is.
    const char* error; // the whole refusal
};

// Range cases use the first value that no longer fits: 256 for a byte, 65536 or 0x10000 for 16
// bits, 0x100000000 for 32 bits and 0x10000000000000000 for 64. Indexes count from 0, so an
// expander of 2 phys refuses index 2, and of 4 drives the list "1,4" is refused for its 4. Some
// rows also fix which check comes first: a sep-fault on DISK, which is no SEP, is refused for its
// format when that is wrong too. An empty sanitize-state counts as none, and without a state
// sanitize-progress is an unknown attribute.
const Bad kBad[] = {
    // The document's frame.
    {"not well formed", "<adapter driver=\"nvme\"", "line 6: not well-formed (invalid token)"},
    {"unknown element", "<gadget/>", "line 5: unexpected element <gadget>"},
    {"element under the wrong parent", "<content id=\"1\"/>", "line 5: unexpected element <content>"},
    {"unknown attribute", R"(<adapter driver="nvme" path="\\.\Scsi5:" colour="red"/>)",
     "line 5: unknown attribute 'colour' of <adapter>"},
    {"missing attribute", R"(<adapter driver="nvme"/>)", "line 5: missing attribute 'path'"},
    // Numbers.
    {"bad number", R"(<adapter driver="nvme" path="\\.\Scsi5:" vendor-id="0xZZ"/>)",
     "line 5: bad number '0xZZ' in 'vendor-id'"},
    {"number out of range", R"(<adapter driver="nvme" path="\\.\Scsi5:" vendor-id="0x10000"/>)",
     "line 5: bad number '0x10000' in 'vendor-id'"},
    {"negative number", R"(<adapter driver="scsi-port" path="\\.\Scsi5:"><scsi-disk bus="0" target="0" lun="0" block-size="-1"/></adapter>)",
     "line 5: bad number '-1' in 'block-size'"},
    {"64-bit number out of range", R"(<adapter driver="scsi-port" path="\\.\Scsi5:"><scsi-disk bus="0" target="0" lun="0" blocks="0x10000000000000000"/></adapter>)",
     "line 5: bad number '0x10000000000000000' in 'blocks'"},
    {"box field empty", R"(<adapter driver="array-controller" path="\\.\Scsi5:"><array-controller><box index="0" physical-box=""/></array-controller></adapter>)",
     "line 5: bad number '' in 'physical-box'"},
    {"box field out of range", R"(<adapter driver="array-controller" path="\\.\Scsi5:"><array-controller><box index="0" physical-box="256"/></array-controller></adapter>)",
     "line 5: bad number '256' in 'physical-box'"},
    {"os field out of range", R"(<os-disk interface="d1" number="1" target-id="256"/>)",
     "line 5: bad number '256' in 'target-id'"},
    {"expander phy beyond its phys", R"(<adapter driver="csmi-hba" path="\\.\Scsi5:"><expander phys="2" sas-address="5000000000000010" hba-phy="0"><expander-phy index="2"/></expander></adapter>)",
     "line 5: phy index beyond the expander's phys"},
    {"disk full beyond its range", R"(<disk-full after-bytes="0x1000000000000"/>)",
     "line 5: bad number '0x1000000000000' in 'after-bytes'"},
    {"drive list beyond the drives", R"(<adapter driver="array-controller" path="\\.\Scsi5:"><array-controller><logical-drive-config unit="0" max-physical-drives="4" data-drives="1,4"/></array-controller></adapter>)",
     "line 5: bad drive list '1,4' in 'data-drives'"},
    {"odd pairs", R"(<adapter driver="array-controller" path="\\.\Scsi5:"><array-controller><logical-drive-config unit="0" pairs="1,2,3"/></array-controller></adapter>)",
     "line 5: 'pairs' must list drive, value pairs"},
    // Other values.
    {"bad hex", R"(<adapter driver="scsi-port" path="\\.\Scsi5:"><scsi-device bus="0" target="0" lun="0"><reply opcode="0x12" data="0G"/></scsi-device></adapter>)",
     "line 5: bad hex bytes in 'data'"},
    {"bad address", R"(<adapter driver="array-controller" path="\\.\Scsi5:"><scsi-device ciss-lun="0011"/></adapter>)",
     "line 5: 'ciss-lun' must be 8 bytes (16 hex digits)"},
    {"bad flag", R"(<adapter driver="nvme" path="\\.\Scsi5:" miniport-property="maybe"/>)",
     "line 5: 'miniport-property' must be yes or no"},
    {"bad version", R"(<adapter driver="csmi-hba" path="\\.\Scsi5:"><csmi driver-version="1.2.x"/></adapter>)",
     "line 5: bad version '1.2.x' in 'driver-version'"},
    {"unknown driver", R"(<adapter driver="floppy" path="\\.\Scsi5:"/>)", "line 5: unknown driver 'floppy'"},
    {"unknown base", "<machine base=\"tiny\"/>", "line 5: unexpected element <machine>"},
    {"unknown sanitize state", R"(<adapter driver="pqi" path="\\.\Scsi5:"><sata-drive ciss-lun="0000000000000001" sanitize-state="melted"/></adapter>)",
     "line 5: 'sanitize-state' must be idle, in-progress, completed or failed"},
    {"unknown stage", R"(<allocation-failure at="lunch"/>)",
     "line 5: unknown stage 'lunch' of <allocation-failure> (load, unload, thread-start, thread-work)"},
    // Parts in the wrong place or twice.
    {"a second adapter at a path", R"(<adapter driver="nvme" path="\\.\Scsi0:"/>)",
     "line 5: a second adapter at path '\\\\.\\Scsi0:'"},
    {"a device without an address", R"(<adapter driver="scsi-port" path="\\.\Scsi5:"><scsi-device/></adapter>)",
     "line 5: a <scsi-device> needs ciss-lun, sas-address or bus/target/lun"},
    {"a second OS disk", R"(<os-disk interface="d1" number="1"/><os-disk interface="d2" number="1"/>)",
     "line 5: a second OS disk at 'd2' or number 1"},
    // Faults on a part that cannot take them.
    {"controller fault without a controller", R"(<controller-fault path="\\.\Scsi1:" command-status="2"/>)",
     "line 5: no array controller on '\\\\.\\Scsi1:'"},
    {"controller fault with both answers", R"(<controller-fault path="\\.\Scsi0:" command-status="2" key="5"/>)",
     "line 5: controller-fault needs either 'command-status' or 'key'"},
    {"sep fault without the SEP", R"(<sep-fault product="DISK" key="5" asc="0x24"/>)",
     "line 5: no SEP of product 'DISK'"},
    {"sep fault bad format", R"(<sep-fault product="DISK" key="5" asc="0x24" format="long"/>)",
     "line 5: 'format' must be descriptor or fixed"},
    {"NVMe status on a SCSI port", R"(<fault adapter="\\.\Scsi1:" kind="nvme-status" status="2"/>)",
     "line 5: adapter '\\\\.\\Scsi1:' has no NVMe device"},
    {"ATA error where no ATA device is", R"(<fault adapter="\\.\Scsi1:" bus="0" target="2" lun="0" kind="ata-error" error="4"/>)",
     "line 5: no ATA device at bus 0 target 2 lun 0 of '\\\\.\\Scsi1:'"},
    {"controller reply on a disk", R"(<fault product="DISK" kind="controller-reply" key="5"/>)",
     "line 5: a controller-reply fault needs an array controller as its target"},
    {"a device fault on an adapter", R"(<fault adapter="\\.\Scsi1:" kind="busy"/>)",
     "line 5: a busy fault needs a device address or a product"},
    {"no device of the product", R"(<fault product="TAPE" kind="busy"/>)", "line 5: no device of product 'TAPE'"},
    {"no device at the address", R"(<fault adapter="\\.\Scsi1:" bus="0" target="3" lun="0" kind="busy"/>)",
     "line 5: no device at bus 0 target 3 lun 0 of '\\\\.\\Scsi1:'"},
    {"a fault of two targets", R"(<fault product="DISK" adapter="\\.\Scsi1:" kind="busy"/>)",
     "line 5: a <fault> names one target: request, product or adapter"},
    {"an address without its adapter", R"(<fault product="DISK" bus="0" kind="busy"/>)",
     "line 5: a <fault> address (ciss-lun, sas-address or bus/target/lun) goes with one 'adapter'"},
    {"unknown fault kind", R"(<fault product="DISK" kind="melt"/>)", "line 5: unknown fault kind 'melt'"},
    {"a request fault of a device kind", R"(<fault request="3" kind="leave"/>)",
     "line 5: a fault at a request number takes kind failed, return-code, check-condition, busy, vanish, "
     "short-reply, throw, unit-attention, gave-up or signal, not 'leave'"},
    {"a signal without a request", R"(<fault product="DISK" kind="signal" signal="INT"/>)",
     "line 5: a signal fault names a request"},
    {"unknown request fault kind", R"(<request-fault request="3" kind="melt"/>)",
     "line 5: unknown request fault kind 'melt'"},
    {"a request counted from 0", R"(<fault request="0" kind="busy"/>)", "line 5: 'request' counts from 1"},
    {"a second thread fault", R"(<thread-start-failure thread="1"/><allocation-failure at="thread-work" thread="2"/>)",
     "line 5: one thread fault per machine"},
    {"a thread counted from 0", R"(<thread-start-failure thread="0"/>)", "line 5: 'thread' counts from 1"},
    // The parts' declared fields.
    {"a sanitize progress without its state", R"(<adapter driver="pqi" path="\\.\Scsi5:"><sata-drive ciss-lun="0000000000000001" sanitize-progress="5"/></adapter>)",
     "line 5: unknown attribute 'sanitize-progress' of <sata-drive>"},
    {"an empty sanitize state", R"(<adapter driver="pqi" path="\\.\Scsi5:"><sata-drive ciss-lun="0000000000000001" sanitize-state="" sanitize-progress="5"/></adapter>)",
     "line 5: unknown attribute 'sanitize-progress' of <sata-drive>"},
    {"unknown sense format", R"(<adapter driver="pqi" path="\\.\Scsi5:"><sata-drive ciss-lun="0000000000000001" sense="short"/></adapter>)",
     "line 5: 'sense' must be descriptor or fixed"},
    {"logical drive blocks per drive beyond 32 bits", R"(<adapter driver="array-controller" path="\\.\Scsi5:"><array-controller><logical-drive-config unit="0" blocks-per-drive="0x100000000"/></array-controller></adapter>)",
     "line 5: bad number '0x100000000' in 'blocks-per-drive'"},
    {"odd spare-to-replace", R"(<adapter driver="array-controller" path="\\.\Scsi5:"><array-controller><logical-drive-config unit="0" spare-to-replace="4,3,2"/></array-controller></adapter>)",
     "line 5: 'spare-to-replace' must list spare, data drive pairs"},
    {"assigned drives beyond 16 bits", R"(<adapter driver="array-controller" path="\\.\Scsi5:"><array-controller><logical-drive-config unit="0" assigned-drives="65536"/></array-controller></adapter>)",
     "line 5: bad number '65536' in 'assigned-drives'"},
    {"a SEP restart away not a number", R"(<adapter driver="scsi-port" path="\\.\Scsi5:"><sep bus="0" target="3" lun="0" revision="1.00" restart-away="soon"/></adapter>)",
     "line 5: bad number 'soon' in 'restart-away'"},
    {"a SEP buffer id beyond a byte", R"(<adapter driver="scsi-port" path="\\.\Scsi5:"><sep bus="0" target="3" lun="0" revision="1.00" buffer-ids="0,256"/></adapter>)",
     "line 5: bad drive list '0,256' in 'buffer-ids'"},
    {"a SEP element type without its type", R"(<adapter driver="scsi-port" path="\\.\Scsi5:"><sep bus="0" target="3" lun="0" revision="1.00"><element-type count="2"/></sep></adapter>)",
     "line 5: missing attribute 'type'"},
    {"a SEP version record without its version", R"(<adapter driver="scsi-port" path="\\.\Scsi5:"><sep bus="0" target="3" lun="0" revision="1.00"><version-record component="1"/></sep></adapter>)",
     "line 5: missing attribute 'version'"},
    {"a second inquiry-data listing", R"(<adapter driver="scsi-port" path="\\.\Scsi5:"><inquiry-data data="01"/><inquiry-data data="01"/></adapter>)",
     "line 5: a second <inquiry-data> on one adapter"},
    {"maintenance without its drives", R"(<adapter driver="array-controller" path="\\.\Scsi5:"><array-controller><maintenance data="00"/></array-controller></adapter>)",
     "line 5: missing attribute 'drives'"},
    {"maintenance extended offset not a number", R"(<adapter driver="array-controller" path="\\.\Scsi5:"><array-controller><maintenance drives="0" extended-offset="x"/></array-controller></adapter>)",
     "line 5: bad number 'x' in 'extended-offset'"},
    {"a cache module without its revision", R"(<adapter driver="array-controller" path="\\.\Scsi5:"><array-controller><cache-module cache-status="no"/></array-controller></adapter>)",
     "line 5: missing attribute 'revision'"},
    {"a controller drive without its revision", R"(<adapter driver="array-controller" path="\\.\Scsi5:"><array-controller><controller-drives><controller-drive number="1" kind="disk"/></controller-drives></array-controller></adapter>)",
     "line 5: missing attribute 'revision'"},
    {"a controller drive of an unknown kind", R"(<adapter driver="array-controller" path="\\.\Scsi5:"><array-controller><controller-drives><controller-drive number="1" kind="floppy" revision="A"/></controller-drives></array-controller></adapter>)",
     "line 5: 'kind' must be disk, sata or tape"},
};

TEST(BadDescription, EachIsRefusedWithItsWholeText) {
    for (const Bad& c : kBad) {
        // The checks in the loop are not fatal, so one run goes through the whole table and shows
        // all the texts that changed; the trace says which row a failure belongs to.
        SCOPED_TRACE(c.name);
        // A new string for each row, so that a refusal which left the error unset could not pass
        // with the text of the row before.
        std::string error;
        EXPECT_EQ(ReadMachineXml(std::string(kHead) + c.body + "\n</machine>\n", error), nullptr);
        // Compares the whole text, so a changed word, quote or line number fails. Whoever rewords
        // a refusal on purpose has to change its row with it.
        EXPECT_EQ(error, c.error);
    }
}

// What the reader has always taken stays taken, with its meaning: an empty
// number or flag of most elements is none given, "0" starts an octal number.
TEST(BadDescription, ThePlainFormsStillRead) {
    // Stays unused when the reading succeeds; if it fails, the assertion below prints it, so the
    // failure says which form is no longer taken.
    std::string error;
    // The pieces join into one text without line breaks. Four kinds of value are left empty here:
    // a number (vendor-id, status), a flag (miniport-property, virtual), a version
    // (driver-version) and a named type (type). The two numbers that are given use the octal and
    // the hexadecimal form. Not all elements are so lenient: the table above has a box refused for
    // an empty physical-box.
    std::shared_ptr<Machine> machine = ReadMachineXml(
        R"(<machine><adapter driver="csmi-hba" path="\\.\Scsi5:" vendor-id="" device-id="010" miniport-property="">)"
        R"(<csmi status="" pci-bus="0x1F" driver-version=""/>)"
        R"(<expander phys="2" sas-address="5000000000000010" hba-phy="0" type=""><expander-phy index="1" virtual=""/></expander>)"
        R"(</adapter></machine>)",
        error);
    // Fatal, because the lines below reach through the pointer.
    ASSERT_TRUE(machine) << error;
    // A reference into the machine, which the shared pointer above keeps alive for the rest of the
    // test. The path is the one from the XML, written here with its backslashes escaped.
    const Adapter& adapter = *machine->FindAdapter("\\\\.\\Scsi5:");
    // An empty number leaves the field at 0 and is not reported as a bad number, whereas "0xZZ"
    // for the same attribute is refused in the table.
    EXPECT_EQ(adapter.info.vendorId, 0);
    // "010" is 1 * 8 + 0 = 8. Read as decimal it would be 10 and as hexadecimal 16, so this value
    // tells the three apart.
    EXPECT_EQ(adapter.info.deviceId, 8);
    // An empty flag is not a "no": this field stays true, its value when nothing is given.
    // Together with the virtual flag below, which stays false, it shows that an empty flag leaves
    // the default alone, whichever that is. A word other than yes or no is still refused, as the
    // row with "maybe" shows.
    EXPECT_TRUE(adapter.info.miniportProperty);
    // Compared with a newly made CsmiInfo and not with a number, so the check keeps its meaning if
    // the default status changes.
    EXPECT_EQ(adapter.csmi.status, CsmiInfo().status);
    // The 0x prefix selects hexadecimal, so this is 31. It also shows that the empty status beside
    // it did not stop the rest of the element from being read.
    EXPECT_EQ(adapter.csmi.pciBus, 0x1F);
    // Fatal, because the next line takes the first entry without looking, which is not allowed on
    // an empty collection.
    ASSERT_EQ(adapter.Expanders().size(), 1u);
    const SasExpander& expander = *adapter.Expanders().begin()->second;
    // An empty type means the default for an expander, an edge expander; it is not an unknown type
    // to refuse.
    EXPECT_EQ(expander.deviceType, SAS_EDGE_EXPANDER);
    // Phy 1 is the last of the two, just inside the limit that the "expander phy beyond its phys"
    // row goes past. Its element gives no type, and it counts as an end device.
    EXPECT_EQ(expander.Phy(1).deviceType, SAS_END_DEVICE);
    // The other half of the empty flag rule: here the default is false, and the empty text leaves
    // it so.
    EXPECT_FALSE(expander.Phy(1).virtualPhy);
}

} // namespace
