/*
 * Keeps device types and (type, operation) pairs in fixed rows and operation creators in a growing
 * list, all inside one static object. RegisterDeviceType ties a type name to an operation list;
 * RegisterOperationCreator records a pair and, if enabled, fills that list; AllowOperation fills
 * it later for a recorded pair. The type should be registered first: an enabled pair recorded
 * before its type gets no instance then and needs AllowOperation afterwards. Operations are
 * identified by name, which is learned by creating an instance.
 */
#include "core/operations/operation_registration.h"

#include "core/operations/device_operation.h"
#include "core/operations/operation_registration_testing.h"
#include "foundation/list.h"
#include "foundation/log.h"

#include <cstring>

namespace {

// The list is borrowed, not owned, so it must outlive the row. A null list is accepted; enabling
// an operation for that type then does nothing.
struct DeviceTypeRow {
    char name[MAX_REGISTERED_NAME_LENGTH + 1];
    Core::OperationRegistry::OperationList* operations;
};

struct OperationPairRow {
    char typeName[MAX_REGISTERED_NAME_LENGTH + 1];
    char operationName[MAX_REGISTERED_NAME_LENGTH + 1];
};

// The two counts alone decide which rows are valid; rows at or past a count may still hold old
// text after a reset.
struct RegistrationTables {
    DeviceTypeRow types[MAX_DEVICE_TYPES];
    uint32_t typeCount;
    OperationPairRow pairs[MAX_OPERATION_PAIRS];
    uint32_t pairCount;
    Common::list<Common::shared_ptr<DeviceOperationCreatorBase>> creators;
};

// Being local to the function, the tables are constructed on the first call, so a registration run
// from another file's static initializer also finds them ready, with both counts zero.
RegistrationTables& Tables() {
    static RegistrationTables tables = {};
    return tables;
}

bool FitsNameField(const std::string& name) {
    return name.size() <= MAX_REGISTERED_NAME_LENGTH;
}

// The caller must have checked FitsNameField, as the copy itself is unbounded. A name of 99
// characters fills bytes 0 to 98 and leaves byte 99 as the terminator.
void CopyName(char (&field)[MAX_REGISTERED_NAME_LENGTH + 1], const std::string& name) {
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, name.data(), name.size());
}

int32_t FindOperationPair(const std::string& typeName, const std::string& operationName) {
    RegistrationTables& tables = Tables();
    for (uint32_t row = 0; row < tables.pairCount; ++row) {
        if (std::strcmp(tables.pairs[row].typeName, typeName.c_str()) == 0 &&
            std::strcmp(tables.pairs[row].operationName, operationName.c_str()) == 0) {
            return static_cast<int32_t>(row);
        }
    }
    return -1;
}

// The operation's name, from one instance made and dropped at once.
std::string NameOfCreated(DeviceOperationCreatorBase& creator) {
    // A creator that returns an empty pointer yields an empty name instead of a null dereference.
    Common::shared_ptr<Core::DeviceOperation> operation = creator.Create();
    return operation ? operation->GetName() : std::string();
}

bool ListHoldsOperation(Core::OperationRegistry::OperationList& operations,
                        const std::string& name) {
    // Empty entries are skipped because RegisterOperationCreator appends whatever Create returns.
    for (Core::OperationRegistry::OperationList::iterator it = operations.Begin();
         it != operations.End(); ++it) {
        if (*it && (*it)->GetName() == name) {
            return true;
        }
    }
    return false;
}

} // namespace

int32_t FindDeviceType(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    RegistrationTables& tables = Tables();
    for (uint32_t row = 0; row < tables.typeCount; ++row) {
        if (std::strcmp(tables.types[row].name, name) == 0) {
            return static_cast<int32_t>(row);
        }
    }
    return -1;
}

void RegisterDeviceType(const std::string& typeName,
                        Core::OperationRegistry::OperationList* operations) {
    // Tested before the limits, so repeating a known type stays silent even when the table is
    // full.
    if (FindDeviceType(typeName.c_str()) != -1) {
        return;
    }
    RegistrationTables& tables = Tables();
    if (!FitsNameField(typeName)) {
        Common::Log().Printf(
            1, "RegisterDeviceType: device type name longer than %u characters refused: %s",
            MAX_REGISTERED_NAME_LENGTH, typeName.c_str());
        return;
    }
    if (tables.typeCount >= MAX_DEVICE_TYPES) {
        Common::Log().Printf(1, "RegisterDeviceType: device type table full (%u types), %s refused",
                             MAX_DEVICE_TYPES, typeName.c_str());
        return;
    }
    DeviceTypeRow& row = tables.types[tables.typeCount];
    CopyName(row.name, typeName);
    row.operations = operations;
    ++tables.typeCount;
}

void RegisterOperationCreator(const std::string& typeName,
                              Common::shared_ptr<DeviceOperationCreatorBase> creator,
                              bool enabled) {
    if (!creator) {
        return;
    }
    std::string operationName = NameOfCreated(*creator);
    // A repeat ends here, before the enable step: registering a pair disabled and then again
    // enabled adds no instance. Only AllowOperation can enable it after that.
    if (FindOperationPair(typeName, operationName) != -1) {
        return;
    }

    RegistrationTables& tables = Tables();
    // Both refusals come before the first write, so a refused pair leaves the creator list and the
    // type's operation list unchanged too.
    if (!FitsNameField(typeName) || !FitsNameField(operationName)) {
        Common::Log().Printf(
            1, "RegisterOperationCreator: name longer than %u characters refused: %s %s",
            MAX_REGISTERED_NAME_LENGTH, typeName.c_str(), operationName.c_str());
        return;
    }
    if (tables.pairCount >= MAX_OPERATION_PAIRS) {
        Common::Log().Printf(
            1, "RegisterOperationCreator: operation table full (%u pairs), %s %s refused",
            MAX_OPERATION_PAIRS, typeName.c_str(), operationName.c_str());
        return;
    }
    OperationPairRow& row = tables.pairs[tables.pairCount];
    CopyName(row.typeName, typeName);
    CopyName(row.operationName, operationName);
    ++tables.pairCount;

    // Creators are shared across types: registering one operation name for two types makes two
    // pair rows but keeps one creator. Finding a known name creates an instance per creator
    // visited, since the list stores no names.
    bool known = false;
    for (auto it = tables.creators.Begin(); it != tables.creators.End(); ++it) {
        if (NameOfCreated(**it) == operationName) {
            known = true;
            break;
        }
    }
    if (!known) {
        tables.creators.PushBack(creator);
    }

    // No check for an existing entry is made here; the pair test above already stops the same pair
    // from being appended twice. If the type is unknown, the pair stays recorded without an
    // instance.
    if (enabled) {
        int32_t type = FindDeviceType(typeName.c_str());
        if (type != -1 && tables.types[type].operations != nullptr) {
            tables.types[type].operations->PushBack(creator->Create());
        }
    }
}

void AllowOperation(const std::string& typeName, const std::string& operationName) {
    if (FindOperationPair(typeName, operationName) == -1) {
        return;
    }
    int32_t type = FindDeviceType(typeName.c_str());
    if (type == -1) {
        return;
    }
    RegistrationTables& tables = Tables();
    Core::OperationRegistry::OperationList* operations = tables.types[type].operations;
    // This makes repeated calls harmless: the second call finds the name in the list and appends
    // nothing.
    if (operations == nullptr || ListHoldsOperation(*operations, operationName)) {
        return;
    }
    // The instance made to read the name is the one appended, so a match costs no second creation;
    // instances that do not match are dropped.
    for (auto it = tables.creators.Begin(); it != tables.creators.End(); ++it) {
        Common::shared_ptr<Core::DeviceOperation> operation = (*it)->Create();
        if (operation && operation->GetName() == operationName) {
            operations->PushBack(operation);
            return;
        }
    }
}

// Zeroing the counts is enough to empty the rows: lookups stop at the count, and CopyName clears a
// name field before it is reused.
void ResetOperationRegistrationForTesting() {
    RegistrationTables& tables = Tables();
    tables.typeCount = 0;
    tables.pairCount = 0;
    tables.creators.Clear();
}
