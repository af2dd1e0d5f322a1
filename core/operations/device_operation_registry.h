// DeviceOperationRegistry<X>: the operation registry of device class X over
// one class-wide list that lives until the process ends. The registration
// tables store the list's address for X's type name (GetOperationList), and
// fill it with one instance per enabled operation.
//
//   class ArrayController
//       : public Common::CloneableInherit<Core::DeviceComposite,
//                                         Common::shared_ptr<Core::Device>,
//                                         Schema::ArrayController>,
//         public DeviceOperationRegistry<Schema::ArrayController> { ... };
#pragma once

#include "core/operations/device_operation.h"
#include "core/operations/operation_registry.h"
#include "foundation/list.h"
#include "foundation/shared_ptr.h"

template <class X> class DeviceOperationRegistry : public Core::OperationRegistry {
public:
    typedef Core::OperationRegistry::OperationList OperationList;

    OperationList::iterator Begin() override { return GetOperationList()->Begin(); }
    OperationList::iterator End() override { return GetOperationList()->End(); }
    void Add(Common::shared_ptr<Core::DeviceOperation> operation) override {
        GetOperationList()->PushBack(operation);
    }
    ~DeviceOperationRegistry() override = default;

    // The class-wide list, made on first use.
    static OperationList* GetOperationList() {
        static OperationList operations;
        return &operations;
    }
};
