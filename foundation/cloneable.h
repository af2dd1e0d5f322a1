// Common::CloneableInherit<Base, Ptr, Derived>: a layer between a polymorphic
// base and a concrete class that supplies the clone slot. Clone checks that
// the object is a Derived, copy-constructs a new Derived from it and wraps it
// in a new Ptr (a count of 1); an object that is not a Derived gives an empty
// Ptr. The derived class may override Clone.
//
//   class ArrayController
//       : public Common::CloneableInherit<Core::DeviceComposite,
//                                         Common::shared_ptr<Core::Device>,
//                                         Schema::ArrayController> { ... };
//
// Base must declare `virtual Ptr Clone() const` (pure or not).
#pragma once

namespace Common {

template <class Base, class Ptr, class Derived> class CloneableInherit : public Base {
public:
    using Base::Base;

    CloneableInherit() = default;
    CloneableInherit(const CloneableInherit& other) = default;
    CloneableInherit& operator=(const CloneableInherit& other) = default;
    ~CloneableInherit() override = default;

    Ptr Clone() const override {
        const Derived* self = dynamic_cast<const Derived*>(this);
        if (self == nullptr) {
            return Ptr();
        }
        return Ptr(new Derived(*self));
    }
};

} // namespace Common
