/*
 * Implements the root device: it takes a numbered key, publishes its type, key and version text as
 * attributes, and accepts visitors. Shares of a root are made by GetSharedThis over one count cell
 * that the root allocates itself. The flags handedOut_ and dying_ track who must free that cell
 * and whether shares may still be given.
 */
#include "core/devices/mod_root.h"

#include "core/constants/names.h"
#include "core/library_version.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"

namespace Schema {

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Numbers the roots of the process: MR:0, MR:1, ...
uint32_t rootCounter = 0;

std::string NextRootKey() {
    return "MR:" + Common::NumberToString(rootCounter++);
}

// "2.70.8.0 2016-11-08".
std::string VersionText() {
    return Common::NumberToString(GetLibraryVersionMajor()) + "." +
           Common::NumberToString(GetLibraryVersionMinor()) + "." +
           Common::NumberToString(GetLibraryVersionBuild()) + "." +
           Common::NumberToString(GetLibraryVersionRevision()) + " " + GetLibraryBuildDate();
}

} // namespace

ModRoot::ModRoot()
    : key_(NextRootKey()), selfCell_(new std::int32_t(0)), handedOut_(false), dying_(false) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_MOD_ROOT));
    SetAttribute(Attribute(ATTR_NAME_UNIQUE_ID, key_));
    SetAttribute(Attribute(ATTR_NAME_VASKMOD_VERSION, VersionText()));
}

// The copy keeps the key, so IsSameDevice holds between it and the original and the root counter
// does not advance. The cell and flags start afresh, since shares of the copy must be counted
// apart.
ModRoot::ModRoot(const ModRoot& other)
    : CloneableInherit(other), DeviceOperationRegistry<ModRoot>(), key_(other.key_),
      selfCell_(new std::int32_t(0)), handedOut_(false), dying_(false) {}

ModRoot::~ModRoot() {
    // Nothing may take a share of a root being destroyed: its count has
    // reached 0 already, and a share taken and dropped now would destroy it
    // a second time.
    dying_ = true;
    // Once a share has been given out, the cell belongs to the shares; deleting it here as well
    // would free it twice.
    if (!handedOut_) {
        delete selfCell_;
    }
}

bool ModRoot::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    // An empty pointer or a device of another class casts to null and compares as different.
    ModRoot* root = dynamic_cast<ModRoot*>(other.get());
    return root != nullptr && root->key_ == key_;
}

Common::shared_ptr<Core::Device> ModRoot::GetSharedThis() {
    if (dying_) {
        return Common::shared_ptr<Core::Device>();
    }
    handedOut_ = true;
    return Common::shared_ptr<Core::Device>::ShareOwnCell(this, selfCell_);
}

std::string ModRoot::GetKey() const {
    return key_;
}

Common::shared_ptr<Core::Device> ModRoot::Clone() const {
    // Held by a plain pointer only until the next line, where its first share takes over
    // ownership.
    ModRoot* copy = new ModRoot(*this);
    return copy->GetSharedThis();
}

void ModRoot::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    // Set first as the default answer; it stands when the visitor has no VisitorModRoot side.
    result = Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    VisitorModRoot* own = dynamic_cast<VisitorModRoot*>(&visitor);
    if (own != nullptr) {
        result = own->visit(*this);
    }
}

} // namespace Schema
