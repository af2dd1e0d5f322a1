// The main job on the sample machines (platform/sim/builders/sample_machines.h) with
// their packages (packages/mixed, packages/large), run in process the way the
// deployment host runs it: the install-status property, then Install when an
// update applies. Between two runs the machine goes through a power cycle as
// between two host processes: its firmware state is saved, the machine is
// made afresh from its builder with that state, and the engine starts from
// its state at load.
#include "component/enclosureflash/driver/discovery_run.h"
#include "component/enclosureflash/host_interface/exports.h"
#include "component/enclosureflash/host_interface/vask_flash_component.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_factory.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "platform/threads/clock.h"
#include "platform/process/command_line.h"
#include "platform/process/module_entry.h"
#include "platform/sim/firmware/firmware_image.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_xml.h"
#include "platform/sim/builders/default_machine.h"
#include "platform/sim/builders/sample_machines.h"
#include "platform/wide_text.h"
#include "sysmod/cache/cache_switches.h"

#include "component/enclosureflash/engine/outcome/device_outcome.h"
#include "component/enclosureflash/engine/outcome/run_records.h"
#include "core/devices/device_finder.h"

#include "main_job_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Platform::Sim::Machine;

struct RunOutcome : EngineTest::MainJobOutcome {
    size_t writeBuffers = 0; // WRITE BUFFER commands the machine received
    bool faultLanded = false;
};

// How the host calls the library in one run.
struct HostCalls {
    std::u16string commandLine = u"host.exe";
    bool askStatus = true; // the install-status property first, Install only on 2
    size_t faultAt = 0;    // a failed request at this number (0: none)
    std::function<void()> afterInstall = nullptr; // while the library is still loaded
};

// The product id as the engine names it.
std::string TrimmedProduct(const std::string& product) {
    const size_t end = product.find_last_not_of(" \t");
    return end == std::string::npos ? std::string() : product.substr(0, end + 1);
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// One host process on a machine of a kind that the library's tree and
// command cache have not seen.
void ForgetTheTree() {
    Core::DeviceFactory().GetRootDevice()->Reset();
    Interface::SysMod::CacheResetForTesting();
}

class SampleMachineMainJob : public EngineTest::MainJobFixture {
protected:
    // One host process: the machine powered on with `state`, the library
    // loaded, the status asked and Install called when it is 2 (or Install
    // at once), unloaded.
    RunOutcome Run(const std::function<std::shared_ptr<Machine>()>& build, std::string& state,
                   const HostCalls& calls = HostCalls()) {
        RunOutcome outcome;
        machine_ = build();
        Platform::Sim::ApplySepFirmwareState(*machine_, state);
        Platform::Sim::InstallMachine(machine_);
        machine_->SetRequestLogLimits(1u << 20, 64);
        if (calls.faultAt != 0) {
            machine_->ScriptRequestFault(calls.faultAt, Platform::Sim::RequestFaultKind::Failed);
        }
        static_cast<EngineTest::MainJobOutcome&>(outcome) =
            RunMainJob(nullptr, calls.afterInstall, calls.commandLine, calls.askStatus);
        for (const Platform::Sim::LoggedRequest& request : machine_->RequestLog()) {
            outcome.writeBuffers += !request.cdb.empty() && request.cdb[0] == 0x3B;
        }
        outcome.faultLanded = machine_->RequestFaultLanded();
        state = Platform::Sim::SaveSepFirmwareState(*machine_);
        Platform::Sim::UninstallMachine();
        return outcome;
    }

    // Runs the main job twice on the machine: the first run flashes every
    // processor (each runs, or runs at its next power-on, the package's
    // 2.00), the second finds nothing to do.
    void ExpectFlashedThenNothingToDo(const std::function<std::shared_ptr<Machine>()>& build,
                                      unsigned processors) {
        std::string state;
        // Every processor starts out of date.
        std::map<std::string, std::string> before;
        Platform::Sim::ForEachSep(*build(), [&](const std::string& place, Platform::Sim::Sep& sep) {
            before[place] = sep.Firmware().Revision();
        });
        ASSERT_EQ(before.size(), processors);
        for (const auto& entry : before) {
            EXPECT_NE(entry.second, "2.00") << entry.first;
        }

        RunOutcome first = Run(build, state);
        EXPECT_EQ(first.status, 2);
        ASSERT_TRUE(first.installed);
        EXPECT_EQ(first.installResult, 2) << first.installText;
        EXPECT_NE(first.installText.find("\nComplete Success - Requires Reboot\n"), std::string::npos)
            << first.installText;
        const std::string log = LogText();
        EXPECT_EQ(log.find("incomplete"), std::string::npos) << log;
        EXPECT_EQ(log.find("Failed Updating"), std::string::npos);
        // Each processor got the image: its running revision now, or (a
        // deferred download) at its next power-on.
        std::map<std::string, std::string> after;
        Platform::Sim::ForEachSep(*machine_, [&](const std::string& place, Platform::Sim::Sep& sep) {
            const std::string& deferred = sep.Firmware().DeferredRevision();
            after[place] = deferred.empty() ? sep.Firmware().Revision() : deferred;
        });
        EXPECT_EQ(after.size(), processors);
        for (const auto& entry : after) {
            EXPECT_EQ(entry.second, "2.00") << entry.first;
        }
        EXPECT_GE(first.writeBuffers, processors);
        flashed_ = machine_;

        RunOutcome second = Run(build, state);
        EXPECT_EQ(second.status, 1);
        EXPECT_FALSE(second.installed);
        EXPECT_EQ(second.writeBuffers, 0u);
    }

    std::shared_ptr<Machine> machine_;
    std::shared_ptr<Machine> flashed_; // the machine of the first run
};

// One processor per activation road: at once, deferred (two chunk sizes),
// download then activate (binary and S-record, behind the controller and
// behind the adapter); adapters of every kind beside them. Built in code, and
// read from its description file as scripts/run.sh runs it.
class MixedMachineMainJob : public SampleMachineMainJob,
                            public ::testing::WithParamInterface<bool> {};

std::shared_ptr<Machine> MixedMachineFromItsFile() {
    std::string error;
    std::shared_ptr<Machine> machine = Platform::Sim::ReadMachineXmlFile(
        std::string(VASK_SAMPLE_PACKAGES) + "/../platform/sim/machines/mixed.xml", error);
    EXPECT_TRUE(machine) << error;
    return machine ? machine : std::make_shared<Machine>();
}

TEST_P(MixedMachineMainJob, FlashesEveryRoadThenFindsNothingToDo) {
    CopyPackage("mixed");
    ExpectFlashedThenNothingToDo(GetParam() ? &MixedMachineFromItsFile : &Platform::Sim::BuildMixedMachine, 9);
    // Which processors run the image now and which at their next power-on.
    const std::map<std::string, bool> runsAtOnce = {
        {"SEP-PRODUCT-01  ", true},  {"SEP-PRODUCT-02  ", false}, {"SEP-PRODUCT-03  ", false},
        {"SEP-PRODUCT-06  ", true},  {"SEP-PRODUCT-07  ", true},  {"SEP-PRODUCT-08  ", true},
    };
    ASSERT_TRUE(flashed_);
    std::map<std::string, unsigned> seen;
    Platform::Sim::ForEachSep(*flashed_, [&](const std::string& place, Platform::Sim::Sep& sep) {
        const std::string& product = sep.Identity().product;
        SCOPED_TRACE(place + " " + product);
        ++seen[product];
        ASSERT_EQ(runsAtOnce.count(product), 1u);
        if (runsAtOnce.at(product)) {
            EXPECT_EQ(sep.Firmware().Revision(), "2.00");
            EXPECT_EQ(sep.Firmware().Activations(), 1u);
        } else {
            EXPECT_NE(sep.Firmware().Revision(), "2.00");
            EXPECT_EQ(sep.Firmware().DeferredRevision(), "2.00");
        }
    });
    EXPECT_EQ(seen.size(), runsAtOnce.size());
}

// Devices of `type` (and, when given, of `interface`) at or below `device`.
size_t CountBelow(const Common::shared_ptr<Core::Device>& device, const std::string& type,
                  const std::string& interface) {
    size_t count = device->AttributeEquals(ATTR_NAME_TYPE, type) &&
                   (interface.empty() || device->AttributeEquals(ATTR_NAME_INTERFACE, interface));
    for (auto child = device->ChildrenBegin(); child != device->ChildrenEnd(); ++child) {
        count += CountBelow(*child, type, interface);
    }
    return count;
}

// The library's enumeration of the machine as the component starts it finds
// each adapter under its kind and the devices behind it.
TEST_P(MixedMachineMainJob, DiscoveryFindsTheDevicesOfEveryAdapterKind) {
    machine_ = GetParam() ? MixedMachineFromItsFile() : Platform::Sim::BuildMixedMachine();
    Platform::Sim::InstallMachine(machine_);
    SetUpLibrary();
    Core::DeviceFactory factory;
    Common::shared_ptr<Core::Device> root = factory.GetRootDevice();
    Core::Device::ReenumeratePredicate everything;
    root->Reenumerate(everything);

    // Adapters by their slot (the node's UI number: 2 + the n of "\\.\Scsi<n>:").
    struct Row {
        const char* kind;
        const char* slot;
        const char* adapterType;
        const char* deviceType; // the adapter itself counts
        const char* interface;  // "" for any
        size_t devices;
    } rows[] = {
        {"array controller", "2", ATTR_VALUE_ADAPTER_TYPE_TESSEL_ARRAY, ATTR_VALUE_TYPE_SEP, "", 6},
        {"CSMI adapter: processors", "3", ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA, ATTR_VALUE_TYPE_SEP, "", 3},
        {"CSMI adapter: disks", "3", ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA, ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE,
         ATTR_VALUE_INTERFACE_SAS, 6},
        {"NVMe", "4", ATTR_VALUE_ADAPTER_TYPE_NVME, ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE,
         ATTR_VALUE_INTERFACE_NVME, 1},
        {"SCSI port", "5", ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA, ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE,
         ATTR_VALUE_INTERFACE_SAS, 1},
        // Its controller reports no drives (docs/simulator.md).
        {"PQI", "6", ATTR_VALUE_ADAPTER_TYPE_TESSEL_ARRAY, ATTR_VALUE_TYPE_ARRAY_CONTROLLER, "", 1},
        // Its probe finds no virtual processor: a plain adapter with its disk.
        {"SIS", "7", ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA, ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE,
         ATTR_VALUE_INTERFACE_SAS, 1},
    };
    size_t adapters = 0;
    for (auto child = root->ChildrenBegin(); child != root->ChildrenEnd(); ++child) {
        ++adapters;
    }
    EXPECT_EQ(adapters, machine_->Adapters().size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        size_t found = 0;
        for (auto child = root->ChildrenBegin(); child != root->ChildrenEnd(); ++child) {
            const Common::shared_ptr<Core::Device>& adapter = *child;
            if (!adapter->AttributeEquals(ATTR_NAME_SLOT, row.slot)) {
                continue;
            }
            ++found;
            EXPECT_TRUE(adapter->AttributeEquals(ATTR_NAME_ADAPTER_TYPE, row.adapterType))
                << adapter->GetAttributeText(ATTR_NAME_ADAPTER_TYPE);
            EXPECT_EQ(CountBelow(adapter, row.deviceType, row.interface), row.devices);
        }
        EXPECT_EQ(found, 1u);
    }
}

// The plain machine's enumeration: each adapter under its kind, the plain
// ones (the virtual SCSI host without PCI ids too) with their processors,
// each in an enclosure of its own, placed by the adapter's path and its
// bus:target:lun and named (WWID) by its identification page; the CSMI
// adapter with the processor on its phy.
TEST_F(SampleMachineMainJob, PlainMachineDiscoveryFindsEveryProcessor) {
    machine_ = Platform::Sim::BuildPlainMachine();
    Platform::Sim::InstallMachine(machine_);
    SetUpLibrary();
    Core::DeviceFactory factory;
    Common::shared_ptr<Core::Device> root = factory.GetRootDevice();
    Core::Device::ReenumeratePredicate everything;
    root->Reenumerate(everything);
    struct Row {
        const char* path;
        const char* adapterType;
        std::vector<std::string> places; // port / box / WWID of each processor
    } rows[] = {
        {"\\\\.\\Scsi0:", ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA,
         {"\\\\.\\Scsi0: SCSI:0:5:0 500A0B5E00010005", "\\\\.\\Scsi0: SCSI:0:6:0 500A0B5E00010006"}},
        // No identification page: its adapter's path and its address.
        {"\\\\.\\Scsi1:", ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA,
         {"\\\\.\\Scsi1: SCSI:1:2:0 \\\\.\\Scsi1:/SCSI:1:2:0"}},
        {"\\\\.\\Scsi2:", ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA, {"2 0 500A0B5E00020001"}},
    };
    size_t adapters = 0;
    for (auto child = root->ChildrenBegin(); child != root->ChildrenEnd(); ++child) {
        ++adapters;
    }
    EXPECT_EQ(adapters, 3u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        size_t found = 0;
        for (auto child = root->ChildrenBegin(); child != root->ChildrenEnd(); ++child) {
            const Common::shared_ptr<Core::Device>& adapter = *child;
            if (!adapter->AttributeEquals(ATTR_NAME_DEVICE_NODE_NAME, row.path)) {
                continue;
            }
            ++found;
            EXPECT_TRUE(adapter->AttributeEquals(ATTR_NAME_ADAPTER_TYPE, row.adapterType));
            std::vector<std::string> places;
            for (auto e = adapter->ChildrenBegin(); e != adapter->ChildrenEnd(); ++e) {
                if (!(*e)->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE)) {
                    continue; // the disk and its volume
                }
                for (auto sep = (*e)->ChildrenBegin(); sep != (*e)->ChildrenEnd(); ++sep) {
                    places.push_back((*sep)->GetAttributeText(ATTR_NAME_PORT) + " " +
                                     (*sep)->GetAttributeText(ATTR_NAME_BOX) + " " +
                                     (*sep)->GetAttributeText(ATTR_NAME_WWID));
                }
            }
            EXPECT_EQ(places, row.places);
        }
        EXPECT_EQ(found, 1u);
    }
    ForgetTheTree();
}

INSTANTIATE_TEST_SUITE_P(BuiltAndDescribed, MixedMachineMainJob, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FromItsFile" : "BuiltInCode";
                         });

// A query ("-q", "--query", also with "/f") or a discovery ("/d") of the
// out-of-date mixed machine flashes nothing and claims no update, whether the
// host asks the status first (an update applies) or calls Install at once;
// a query or a discovery whose discovery could not read everything is a
// failure. A discovery's report is written whole either way.
TEST_F(SampleMachineMainJob, QueriesFlashNothingAndClaimNoUpdate) {
    CopyPackage("mixed");
    const std::string outOfDate = Platform::Sim::SaveSepFirmwareState(*Platform::Sim::BuildMixedMachine());
    struct Case {
        HostCalls calls;
        int32_t returned;
        const char* text;
    } cases[] = {
        {{u"host.exe -q", true, 0}, 1, "\nDiscovery Successful\n"},
        {{u"host.exe -q", false, 0}, 1, "\nDiscovery Successful\n"},
        {{u"host.exe -q /f", true, 0}, 1, "\nDiscovery Successful\n"},
        {{u"host.exe --query", false, 0}, 1, "\nDiscovery Successful\n"},
        {{u"host.exe /d out.xml", false, 0}, 1, "\nDiscovery Successful\n"},
        {{u"host.exe -q", false, 1}, 0, "\nError\n"},
        {{u"host.exe /d out.xml", false, 1}, 0, "\nError\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Platform::NarrowText(c.calls.commandLine) + (c.calls.askStatus ? ", status first" : "") +
                     (c.calls.faultAt != 0 ? ", a failed request" : ""));
        std::string state;
        std::filesystem::remove("out.xml");
        RunOutcome run = Run(&Platform::Sim::BuildMixedMachine, state, c.calls);
        if (c.calls.commandLine.find(u"/d") != std::u16string::npos) {
            const std::string report = ReadFile("out.xml");
            const std::string tail = "</devices>\n</qz_rom_discovery>\n";
            EXPECT_GE(report.size(), tail.size());
            EXPECT_EQ(report.substr(report.size() - std::min(report.size(), tail.size())), tail);
            EXPECT_NE(report.find("<device>\n"), std::string::npos) << report;
        }
        if (c.calls.askStatus) {
            EXPECT_EQ(run.status, 2);
        }
        ASSERT_TRUE(run.installed);
        EXPECT_EQ(run.installResult, c.returned) << run.installText;
        EXPECT_NE(run.installText.find(c.text), std::string::npos) << run.installText;
        EXPECT_EQ(run.installText.find("Complete Success"), std::string::npos) << run.installText;
        EXPECT_EQ(run.writeBuffers, 0u);
        EXPECT_EQ(state, outOfDate);
        EXPECT_EQ(run.faultLanded, c.calls.faultAt != 0);
    }
}

// Every processor of each sample machine, set alone to a revision no other
// processor has (below the package's, every other one at it), wherever it
// hangs (in a shelf, in a box outside every enclosure, behind an expander):
// a query lists it, the install-status property finds an update, and the
// Install flashes it, naming it.
TEST_F(SampleMachineMainJob, EachProcessorAloneOutOfDateIsFlashed) {
    const char* const kOwn = "1.64";
    struct MachineCase {
        const char* package;
        std::function<std::shared_ptr<Machine>()> build;
    } machines[] = {
        {"../package", [] { return Platform::Sim::BuildDefaultMachine().machine; }},
        {"mixed", &Platform::Sim::BuildMixedMachine},
        {"large", [] { return Platform::Sim::BuildLargeMachine(1); }},
        {"plain", &Platform::Sim::BuildPlainMachine},
    };
    for (const MachineCase& m : machines) {
        CopyPackage(m.package);
        std::vector<std::pair<std::string, std::string>> processors; // place, product
        Platform::Sim::ForEachSep(*m.build(), [&](const std::string& place, Platform::Sim::Sep& sep) {
            processors.emplace_back(place, TrimmedProduct(sep.Identity().product));
        });
        ASSERT_FALSE(processors.empty()) << m.package;
        std::string current;
        for (const auto& processor : processors) {
            current += processor.first + " 2.00\n";
        }
        for (const auto& processor : processors) {
            SCOPED_TRACE(std::string(m.package) + " " + processor.first + " " + processor.second);
            std::string state;
            for (const auto& other : processors) {
                state += other.first + " " + (other.first == processor.first ? kOwn : "2.00") + "\n";
            }
            ForgetTheTree();
            std::string versions;
            HostCalls query;
            query.commandLine = u"host.exe -q";
            query.askStatus = false;
            query.afterInstall = [&] { versions = BuildVersionText(); };
            std::string queried = state;
            RunOutcome listed = Run(m.build, queried, query);
            EXPECT_EQ(listed.writeBuffers, 0u);
            EXPECT_NE(versions.find("\r\n" + processor.second + ": " + kOwn + "\n"), std::string::npos)
                << versions;

            ForgetTheTree();
            ClearLog();
            RunOutcome run = Run(m.build, state);
            EXPECT_EQ(run.status, 2);
            EXPECT_TRUE(run.installed);
            const std::string log = LogText();
            // Its line (the product id as the processor gives it, blanks kept).
            const std::string from = " from [" + std::string(kOwn) + "] to [2.00]\n";
            EXPECT_EQ(CountOf(log, from), 1u);
            if (CountOf(log, from) == 0) {
                continue;
            }
            const size_t line = log.rfind('\n', log.find(from)) + 1;
            EXPECT_EQ(log.compare(line, 10 + processor.second.size(), "Updating: " + processor.second), 0)
                << log.substr(line, log.find(from) - line);
            EXPECT_EQ(log.find("Failed Updating"), std::string::npos);
            EXPECT_EQ(state, current); // it runs 2.00 now or at its next power-on
        }
    }
    ForgetTheTree();
}

// The whole large machine (its fractions run in the scaling benchmark,
// benchmarks/install_scaling.cpp).
TEST_F(SampleMachineMainJob, LargeMachine) {
    CopyPackage("large");
    ExpectFlashedThenNothingToDo([] { return Platform::Sim::BuildLargeMachine(8); },
                                 Platform::Sim::LargeMachineProcessors(8));
}

// Processors wherever the OS shows them: behind a plain PCI adapter, behind
// a virtual SCSI host without PCI ids, straight on a CSMI adapter's phy.
// Each is flashed, and its record names its place.
TEST_F(SampleMachineMainJob, PlainMachine) {
    CopyPackage("plain");
    ExpectFlashedThenNothingToDo(&Platform::Sim::BuildPlainMachine, 4);
}

// Plain adapters of a machine read from its description, each holding an
// enclosure processor at 0:5:0 (SEP-PRODUCT-01 1.40, its serial `VKPP000n`)
// whose device identification page (INQUIRY page 83h) is `pages[n]` (hex;
// empty: it has none, and answers ILLEGAL REQUEST), then `rest`.
std::string PlainAdapters(const std::vector<std::string>& pages, const std::string& rest = std::string()) {
    std::string text = "<machine>";
    for (size_t n = 0; n < pages.size(); ++n) {
        const std::string number = std::to_string(n);
        text += "<adapter driver=\"scsi-port\" path=\"\\\\.\\Scsi" + number +
                ":\" instance-id=\"ROOT\\VASKSCSI\\000" + number +
                "\" hardware-id=\"ROOT\\VASKSCSI\" service=\"VKVSCSI\" description=\"Virtual SCSI host\">"
                "<sep bus=\"0\" target=\"5\" lun=\"0\" type=\"0xD\" vendor=\"VASKSIM\" "
                "product=\"SEP-PRODUCT-01  \" revision=\"1.40\">"
                "<reply opcode=\"0x12\" page=\"0x80\" data=\"00800008564B50503030303" + number + "\"/>" +
                (pages[n].empty() ? std::string()
                                  : "<reply opcode=\"0x12\" page=\"0x83\" data=\"" + pages[n] + "\"/>") +
                "</sep></adapter>";
    }
    return text + rest + "</machine>";
}

// A CSMI adapter at "\\.\Scsi2:", its element left open.
const char kCsmiAdapter[] =
    "<adapter driver=\"csmi-hba\" path=\"\\\\.\\Scsi2:\" vendor-id=\"0xE7A3\" device-id=\"0x87\" "
    "subsystem-vendor-id=\"0xE7A1\" subsystem-device-id=\"0xA003\" instance-id=\"PCI\\VEN_E7A3&amp;DEV_0087\\5&amp;3\" "
    "service=\"ALSAS2\" description=\"SAS adapter\" location=\"PCI bus 9, device 0, function 0\" ui-number=\"4\">"
    "<csmi serial-number=\"VKHBA0003\" pci-bus=\"9\"/>";

std::shared_ptr<Machine> MachineOf(const std::string& text) {
    std::string error;
    std::shared_ptr<Machine> machine = Platform::Sim::ReadMachineXml(text, error);
    EXPECT_TRUE(machine) << error;
    return machine ? machine : std::make_shared<Machine>();
}

// Device identification pages (INQUIRY page 83h: 4-byte header, the page
// length at bytes 2-3; each designator: byte 0 protocol identifier << 4 and
// code set, byte 1 PIV 80h, association << 4 and type, byte 3 its length).
// A SAS target port's address (PIV, association 1, NAA, 8 bytes) and a
// logical unit's NAA designator (association 0).
const char kPortDesignator[] = "6193000850" "0A0B5E00050001";
const char kUnitDesignator[] = "010300085000E7A000000501";
std::string IdentificationPage(const std::string& designators) {
    char length[5];
    std::snprintf(length, sizeof(length), "%04X", static_cast<unsigned>(designators.size() / 2));
    return std::string("0083") + length + designators;
}

// A processor behind a plain adapter is named (its WWID) by the SAS address
// of the target port it answers on, as the CSMI road names its processors,
// else by its logical unit's NAA designator; failing both, by the adapter's
// path and its address, which no processor of another adapter shares.
TEST_F(SampleMachineMainJob, APlainAdaptersProcessorIsNamedByItsIdentificationPage) {
    const std::string fallback = "\\\\.\\Scsi0:/SCSI:0:5:0";
    const struct Row {
        const char* name;
        std::string page;
        std::string wwid;
    } rows[] = {
        {"the target port and the unit", IdentificationPage(std::string(kUnitDesignator) + kPortDesignator),
         "500A0B5E00050001"},
        {"the unit alone", IdentificationPage(kUnitDesignator), "5000E7A000000501"},
        {"a 16-byte unit designator", IdentificationPage("01030010" "600E7A00000000000000000000000501"),
         "600E7A00000000000000000000000501"},
        // Without PIV the protocol is not known to be SAS.
        {"a port designator without its protocol", IdentificationPage("6113000850" "0A0B5E00050001"),
         fallback},
        {"no page", "", fallback},
        {"an all-zero unit designator", IdentificationPage("010300080000000000000000"), fallback},
        {"a T10 vendor designator alone", IdentificationPage("02010008564B53494D202020"), fallback},
        // The page says 12 bytes; the designator's last 4 never came.
        {"a designator cut short", "0083000C010300085000E7A0", fallback},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ForgetTheTree();
        machine_ = MachineOf(PlainAdapters({row.page}));
        Platform::Sim::InstallMachine(machine_);
        SetUpLibrary();
        Common::shared_ptr<Core::Device> root = Core::DeviceFactory().GetRootDevice();
        Core::Device::ReenumeratePredicate everything;
        root->Reenumerate(everything);
        std::vector<std::string> wwids;
        Core::DeviceFinder finder(root);
        finder.AddAttribute(Common::pair<std::string, Core::AttributeValue>(
            ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_SEP)));
        Core::DeviceFinder::DeviceList seps;
        finder.FindAll(seps, Core::DeviceFinder::SEARCH_DOWN);
        for (auto it = seps.Begin(); it != seps.End(); ++it) {
            wwids.push_back((*it)->GetAttributeText(ATTR_NAME_WWID));
        }
        EXPECT_EQ(wwids, std::vector<std::string>{row.wwid});
        Platform::Sim::UninstallMachine();
    }
    ForgetTheTree();
}

// Processors behind two adapters at one bus:target:lun are two processors:
// each is flashed, whatever their identification pages say, unless they
// name one processor.
TEST_F(SampleMachineMainJob, ProcessorsOfTwoAdaptersAtOneAddressAreEachFlashed) {
    CopyPackage("plain");
    const std::string otherPort = IdentificationPage("6193000850" "0A0B5E00050002");
    const struct Row {
        const char* name;
        std::string machine;
    } rows[] = {
        {"two plain adapters, no page", PlainAdapters({"", ""})},
        {"two plain adapters, their own ports", PlainAdapters({IdentificationPage(kPortDesignator), otherPort})},
        // The CSMI adapter's processor on its phy 2 has a SAS address of its
        // own: the plain one is named by the adapter's path.
        {"a plain adapter and a CSMI adapter",
         PlainAdapters({""},
                       std::string(kCsmiAdapter) +
                       "<sep phy=\"2\" sas-address=\"500A0B5E00050001\" type=\"0xD\" vendor=\"VASKSIM\" "
                       "product=\"SEP-PRODUCT-01  \" revision=\"1.30\">"
                       "<reply opcode=\"0x12\" page=\"0x80\" data=\"00800008564B505330323031\"/></sep></adapter>")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ForgetTheTree();
        ExpectFlashedThenNothingToDo([&row] { return MachineOf(row.machine); }, 2);
    }
    ForgetTheTree();
}

// One processor seen through two plain adapters and a CSMI adapter's phy
// (its page names the port the CSMI adapter reaches it on) is flashed once,
// and the run names it once; the next run finds nothing to do.
TEST_F(SampleMachineMainJob, OneProcessorSeenThroughThreeAdaptersIsFlashedOnce) {
    CopyPackage("plain");
    auto build = [] {
        std::shared_ptr<Machine> machine = MachineOf(PlainAdapters(
            {IdentificationPage(std::string(kUnitDesignator) + kPortDesignator)},
            "<adapter driver=\"scsi-port\" path=\"\\\\.\\Scsi1:\" instance-id=\"ROOT\\VASKSCSI\\0001\" "
            "hardware-id=\"ROOT\\VASKSCSI\" service=\"VKVSCSI\" description=\"Virtual SCSI host\"/>" +
                std::string(kCsmiAdapter) + "</adapter>"));
        const std::vector<std::shared_ptr<Platform::Sim::Adapter>>& adapters = machine->Adapters();
        std::shared_ptr<Platform::Sim::ScsiTarget> processor = adapters.at(0)->ScsiTargetAt(0, 5, 0);
        adapters.at(1)->AddScsiTarget(0, 5, 0, processor);
        adapters.at(2)->AddSasTarget(2, Platform::Sim::SasAddress{0x50, 0x0A, 0x0B, 0x5E, 0x00, 0x05, 0x00, 0x01},
                                     processor);
        return machine;
    };
    std::string alone;
    const size_t writeBuffers =
        Run([] { return MachineOf(PlainAdapters({IdentificationPage(kPortDesignator)})); }, alone).writeBuffers;
    ASSERT_GT(writeBuffers, 0u);

    std::string state;
    std::vector<std::string> lines;
    HostCalls calls;
    calls.afterInstall = [&lines] { lines = Outcome::DeviceLines(Outcome::CurrentRecords()); };
    RunOutcome first = Run(build, state, calls);
    EXPECT_EQ(first.installResult, 2) << first.installText;
    EXPECT_EQ(first.writeBuffers, writeBuffers);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("SEP-PRODUCT-01 (\\\\.\\Scsi0:, SCSI:0:5:0): 1.40 -> 2.00, updated"), std::string::npos)
        << lines[0];
    std::map<std::string, std::string> places;
    Platform::Sim::ForEachSep(*machine_, [&](const std::string& place, Platform::Sim::Sep& sep) {
        places[place] = sep.Firmware().Revision();
    });
    EXPECT_EQ(places.size(), 3u);
    for (const auto& place : places) {
        EXPECT_EQ(place.second, "2.00") << place.first;
    }
    RunOutcome second = Run(build, state);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.writeBuffers, 0u);
    ForgetTheTree();
}

// Every image of the sample packages is whole and installs the version its
// Config.xml names for it.
TEST(SamplePackages, ImagesAreWholeAndOfTheirVersion) {
    for (const char* name : {"mixed", "large", "plain"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path folder = std::string(VASK_SAMPLE_PACKAGES) + "/" + name;
        std::ifstream config(folder / "Config.xml", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
        size_t images = 0;
        for (size_t at = text.find("<File>"); at != std::string::npos; at = text.find("<File>", at + 1)) {
            const size_t end = text.find("</File>", at);
            const size_t version = text.find("<Version>", end);
            const size_t versionEnd = text.find("</Version>", version);
            ASSERT_NE(versionEnd, std::string::npos);
            const std::string file = text.substr(at + 6, end - at - 6);
            const std::string expected = text.substr(version + 9, versionEnd - version - 9);
            std::ifstream in(folder / file, std::ios::binary);
            const Platform::Sim::Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string revision;
            EXPECT_EQ(Platform::Sim::CheckFirmwareImage(image, revision), Platform::Sim::ImageCheck::Complete)
                << file;
            EXPECT_EQ(revision, expected) << file;
            ++images;
        }
        EXPECT_GT(images, 0u);
    }
}

} // namespace

