// What the enclosure tests share: a simulated array controller whose schema
// device hangs below a root (so it has a unique id and a shared pointer of
// its own), and the children of one type.
#pragma once

#include "core/constants/attribute_names.h"
#include "core/devices/device.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "tests/operations/controllers/info/controller_info_fixture.h"

#include <string>
#include <vector>

namespace EnclosureTests {

inline std::vector<Common::shared_ptr<Core::Device>> ChildrenOfType(Core::Device& parent,
                                                                   const std::string& type) {
    std::vector<Common::shared_ptr<Core::Device>> found;
    for (auto it = parent.ChildrenBegin(); it != parent.ChildrenEnd(); ++it) {
        if ((*it)->GetAttributeText(ATTR_NAME_TYPE) == type) {
            found.push_back(*it);
        }
    }
    return found;
}

class ControllerTree : public InfoTests::ControllerInfoFixture {
public:
    void SetUp() override {
        ControllerInfoFixture::SetUp();
        MakeController("Controller");
        root = (new Schema::ModRoot())->GetSharedThis();
        Core::DevicePublisher::Publish(*root, device);
    }
    void TearDown() override {
        root = Common::shared_ptr<Core::Device>();
        ControllerInfoFixture::TearDown();
    }

    Common::shared_ptr<Core::Device> root;
};

} // namespace EnclosureTests
