/*
 * Stores a phase number and a map of texts for operations to share. Lookups search the map without
 * inserting, so asking for an absent key leaves it unchanged.
 */
#include "core/enumeration/reenumerate_context.h"

ReenumerateContext::ReenumerateContext(int32_t phase) : phase_(phase) {}

ReenumerateContext::~ReenumerateContext() = default;

void ReenumerateContext::SetText(const std::string& key, const std::string& value) {
    texts_[key] = value;
}

std::string ReenumerateContext::GetText(const std::string& key) const {
    Common::map<std::string, std::string>::const_iterator found = texts_.FindReadOnly(key);
    return found == texts_.End() ? std::string() : found->second;
}

bool ReenumerateContext::Has(const std::string& key) const {
    return texts_.FindReadOnly(key) != texts_.End();
}

namespace {

// Forces the default context into being at load, before any call.
const bool defaultContextMade = (GetDefaultReenumerateContext(), true);

} // namespace

Common::shared_ptr<ReenumerateContext> GetDefaultReenumerateContext() {
    // Built by whichever call comes first, so another static initialiser may ask for it before
    // this file's own has run; later calls share the same object.
    static const Common::shared_ptr<ReenumerateContext> defaultContext(new ReenumerateContext(1));
    return defaultContext;
}
