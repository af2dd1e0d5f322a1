#include "operations/enclosures/discover_sep.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverSEP;
}

} // namespace

namespace Operations {

DiscoverSEP::DiscoverSEP() : Core::DeviceOperation(Row().passMask) {}

DiscoverSEP::~DiscoverSEP() = default;

std::string DiscoverSEP::GetName() const {
    return Row().name;
}

int32_t DiscoverSEP::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverSEP::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn DiscoverSEP::visit(Schema::StorageEnclosure&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations

#include "core/constants/attribute_names.h"
#include "foundation/conversions.h"
#include "operations/enclosures/models/enclosure_model_names.h"
#include "sysmod/commands/enclosure_commands.h"

#include <vector>

namespace {

namespace Node = Interface::SysMod;

const char* const kBufferVersionNames[Node::ReadEnclosureSubcomponentVersions::COMPONENT_COUNT] = {
    ATTR_NAME_SEP_VERSION,          ATTR_NAME_BPM_VERSION,
    ATTR_NAME_FCM_VERSION,          ATTR_NAME_HMM_VERSION,
    ATTR_NAME_7_SEGMENT_LED_DISPLAY_VERSION, ATTR_NAME_ISMIC_VERSION,
    ATTR_NAME_POWER_SUPPLY_VERSION,
};

const char* const kPageVersionNames[Node::ReadEnclosureSubcomponentVersions2::TYPE_COUNT] = {
    ATTR_NAME_DRIVE_BAY_VERSION,
    ATTR_NAME_DRIVE_BAY_CONNECTOR_VERSION,
    ATTR_NAME_ENCLOSURE_VERSION,
    ATTR_NAME_POWER_SUPPLY_VERSION,
    ATTR_NAME_FAN_MODULE_1_VERSION,
    ATTR_NAME_FAN_MODULE_2_VERSION,
    ATTR_NAME_PORT_A_ENCLOSURE_LINK_MODULE_VERSION,
    ATTR_NAME_PORT_A1_SAS_EXTERNAL_CONNECTOR_VERSION,
    ATTR_NAME_PORT_A2_SAS_EXTERNAL_CONNECTOR_VERSION,
    ATTR_NAME_PORT_A_SAS_EXPANDER_VERSION,
    ATTR_NAME_PORT_A_ALPHANUMERIC_DISPLAY_VERSION,
    ATTR_NAME_PORT_A_TEMPERATURE_SENSOR_VERSION,
    ATTR_NAME_PORT_B_ENCLOSURE_LINK_MODULE_VERSION,
    ATTR_NAME_PORT_B1_SAS_EXTERNAL_CONNECTOR_VERSION,
    ATTR_NAME_PORT_B2_SAS_EXTERNAL_CONNECTOR_VERSION,
    ATTR_NAME_PORT_B_SAS_EXPANDER_VERSION,
    ATTR_NAME_PORT_B_ALPHANUMERIC_DISPLAY_VERSION,
    ATTR_NAME_PORT_B_TEMPERATURE_SENSOR_VERSION,
    ATTR_NAME_MIDPLANE_LOGIC_VERSION,
    ATTR_NAME_LED_CONTROL_PSOC_VERSION,
    ATTR_NAME_MIDPLANE_TEMPERATURE_SENSOR_VERSION,
    ATTR_NAME_POWER_CONVERTER_BOX_VERSION,
};

void SetText(Core::Device& device, const std::string& name, const std::string& value) {
    device.SetAttributeIfNotEmpty(Common::pair<std::string, Core::AttributeValue>(name, value), false);
}

bool IsBufferFamily(const std::string& key) {
    using namespace Operations::EnclosureModels;
    return key == Common::TrimString(kShelfSmallKey) || key == Common::TrimString(kShelfLargeKey) ||
           key == Common::TrimString(kShelfDenseKey);
}

bool IsPageFamily(const std::string& key) {
    return key == Common::TrimString(Operations::EnclosureModels::kShelfHighKey);
}

} // namespace

namespace Operations {

void DiscoverSEP::ReadSESComponentVersions(Common::shared_ptr<Core::Device> sep) {
    if (!sep || !sep->HasAttribute(ATTR_NAME_PRODUCT_ID)) {
        return;
    }
    Node::SCSIDevice* transport = dynamic_cast<Node::SCSIDevice*>(sep.get());
    if (transport == nullptr) {
        return;
    }
    const std::string model = Common::TrimString(EnclosureModelNameFor(sep));
    if (IsBufferFamily(model)) {
        std::vector<Platform::BYTE> reply(Node::ENCLOSURE_VERSION_BUFFER_LENGTH, 0);
        Node::ReadEnclosureSubcomponentVersions command(reply.data());
        if (!Node::ScsiCommand::Send(command, *transport) || !command.ParseVersions()) {
            return;
        }
        for (int index = 0; index < Node::ReadEnclosureSubcomponentVersions::COMPONENT_COUNT; ++index) {
            SetText(*sep, kBufferVersionNames[index], command.versions[index]);
        }
    } else if (IsPageFamily(model)) {
        std::vector<Platform::BYTE> configuration(Node::ENCLOSURE_PAGE_LENGTH, 0);
        Node::ReadEnclosureConfigurationDiagnosticPage configurationCommand(configuration.data());
        if (!Node::ScsiCommand::Send(configurationCommand, *transport)) {
            return;
        }
        sep->SetAttribute(Common::pair<std::string, Core::AttributeValue>(
            ATTR_NAME_SEP_VERSION, "(1) " + configurationCommand.ProductRevision()));
        std::vector<Platform::BYTE> descriptors(Node::ENCLOSURE_PAGE_LENGTH, 0);
        Node::ReadEnclosureSubcomponentVersions2 command(descriptors.data());
        if (!Node::ScsiCommand::Send(command, *transport) ||
            !command.ParseVersions(configuration.data())) {
            return;
        }
        for (int index = 0; index < Node::ReadEnclosureSubcomponentVersions2::TYPE_COUNT; ++index) {
            SetText(*sep, kPageVersionNames[index], command.versions[index]);
        }
    }
}

void DiscoverSEP::SetSEPModelName(Common::shared_ptr<Core::Device> sep) {
    const Common::map<std::string, std::string>& table = EnclosureModels::SEPModelNameTable();
    std::string name = "SEP";
    if (sep->HasAttribute(ATTR_NAME_PRODUCT_ID)) {
        auto found = table.FindReadOnly(sep->GetAttributeText(ATTR_NAME_PRODUCT_ID));
        if (found != table.end()) {
            name = found->second;
        }
    }
    SetText(*sep, ATTR_NAME_MARKETING_NAME, name);
}

} // namespace Operations
