// The enclosure road's fixture: the engine tree fixture with the "SEP" tag
// and one controller below the root.
#pragma once

#include "component/enclosureflash/package_tags.h"
#include "tests/component/enclosureflash/engine_tree_fixture.h"

#include <string>
#include <vector>

namespace EngineTest {

class SepFlashRoad : public EngineTreeFixture {
public:
    void SetUp() override {
        EngineTreeFixture::SetUp();
        AddTag("SEP");
        controller = Controller();
    }
    // A fresh engine state, log and tree with one controller, and the tags.
    void Restart(const std::vector<const char*>& tags) {
        ResetEnclosureFlashForTesting();
        UseLog(true);
        ClearLog();
        for (const char* tag : tags) {
            AddTag(tag);
        }
        root = (new Schema::ModRoot())->GetSharedThis();
        controller = Controller();
    }
    std::vector<std::string> Sent(size_t call = 0) {
        std::vector<Call> calls = sepFlash->Calls();
        return call < calls.size() ? calls[call].uniqueIds : std::vector<std::string>();
    }
    Common::shared_ptr<Node> controller;
};

} // namespace EngineTest
