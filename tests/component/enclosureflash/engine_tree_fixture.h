// The engine fixture with a device tree below a root, the stand-in flash
// operations registered for the tree's nodes, package tags and "Config.xml"
// records set in code, and image files in the current folder.
#pragma once

#include "component/enclosureflash/engine/device_collection.h"
#include "component/enclosureflash/discovery_info.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/package_tags.h"
#include "tests/component/enclosureflash/engine_fixture.h"
#include "tests/component/enclosureflash/engine_tree.h"

#include <string>

namespace EngineTest {

class EngineTreeFixture : public EngineFixture {
public:
    using EngineFixture::WriteFile;

    void SetUp() override {
        EngineFixture::SetUp();
        UseLog(true);
        // The list is static and outlives a single test, so leftover entries would sit beside the
        // four added here.
        Node::GetOperationList()->Clear();
        sepFlash = Common::shared_ptr<SepFlashStandIn>(new SepFlashStandIn());
        arrayFlash = Common::shared_ptr<StandIn>(new StandIn(OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE));
        cacheFlash = Common::shared_ptr<StandIn>(new StandIn(OPERATION_WRITE_FLASH_FBWC));
        readBmic = Common::shared_ptr<StandIn>(new StandIn(OPERATION_READ_BMIC_COMMAND));
        Node::GetOperationList()->PushBack(sepFlash);
        Node::GetOperationList()->PushBack(arrayFlash);
        Node::GetOperationList()->PushBack(cacheFlash);
        Node::GetOperationList()->PushBack(readBmic);
        root = (new Schema::ModRoot())->GetSharedThis();
    }
    void TearDown() override {
        root = Common::shared_ptr<Core::Device>();
        Node::GetOperationList()->Clear();
        EngineFixture::TearDown();
    }

    // A node published below the parent (the root when none).
    Common::shared_ptr<Node> Add(const Common::shared_ptr<Core::Device>& parent, const char* type,
                                 const std::string& name) {
        Common::shared_ptr<Node> node(new Node(type, name));
        // An empty parent falls back to the root, so an enclosure or processor given one lands
        // directly below the root.
        Core::DevicePublisher::Publish(parent ? *parent : *root, node);
        return node;
    }
    Common::shared_ptr<Node> Controller(const std::string& name = "ctl") {
        Common::shared_ptr<Node> controller = Add(root, ATTR_VALUE_TYPE_ARRAY_CONTROLLER, name);
        controller->offers.insert(OPERATION_WRITE_FLASH_SEP_FIRMWARE);
        return controller;
    }
    Common::shared_ptr<Node> Enclosure(const Common::shared_ptr<Core::Device>& controller,
                                       const std::string& name, const std::string& productId) {
        Common::shared_ptr<Node> enclosure = Add(controller, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE, name);
        enclosure->Set(ATTR_NAME_PRODUCT_ID, productId);
        // Port and box are the same fixed pair that Sep sets, so a processor agrees with its
        // enclosure; two enclosures made here share them too.
        enclosure->Set(ATTR_NAME_PORT, "1I");
        enclosure->Set(ATTR_NAME_BOX, "1");
        return enclosure;
    }
    Common::shared_ptr<Node> Sep(const Common::shared_ptr<Core::Device>& enclosure, const std::string& name,
                                 const std::string& productId, const std::string& revision,
                                 const std::string& wwid = std::string()) {
        Common::shared_ptr<Node> sep = Add(enclosure, ATTR_VALUE_TYPE_SEP, name);
        sep->offers.insert(OPERATION_WRITE_FLASH_SEP_FIRMWARE);
        sep->Set(ATTR_NAME_PRODUCT_ID, productId);
        sep->Set(ATTR_NAME_FIRMWARE_REVISION, revision);
        // Without a WWID one is built from the name: "a" gives "5000a". Processors with different
        // names therefore differ, and a test wanting a shared WWID passes it.
        sep->Set(ATTR_NAME_WWID, wwid.empty() ? "5000" + name : wwid);
        sep->Set(ATTR_NAME_PORT, "1I");
        sep->Set(ATTR_NAME_BOX, "1");
        return sep;
    }
    // Registers the offered write operations on every node.
    void Register() {
        Core::Device::ReenumeratePredicate full;
        Core::Device::RegisterWriteOperationsTopDown(root, full);
    }
    // A bucket record and its image file holding `image`.
    void Configure(int bucket, const std::string& name, const std::string& version,
                   const std::string& file, const std::string& image) {
        // AddDevice takes the file before the version, the reverse of this method's order. Both
        // are strings, so a swap would still compile.
        GetDiscoveryInfo().AddDevice(bucket, name, file, version);
        WriteFile(file, image);
    }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }
    int CountLogged(const std::string& text) const {
        std::string log = LogText();
        int count = 0;
        // The search resumes one character after each hit, so overlapping hits count: "aa" is
        // found twice in "aaa".
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    Common::shared_ptr<Core::Device> root;
    // These are the same objects the operation list holds, kept so that a test can inspect them.
    Common::shared_ptr<SepFlashStandIn> sepFlash;
    Common::shared_ptr<StandIn> arrayFlash;
    Common::shared_ptr<StandIn> cacheFlash;
    Common::shared_ptr<StandIn> readBmic;
};

} // namespace EngineTest
