// Common::shared_ptr: reference-counted owner.
//
// Fields: the object pointer and a pointer to a separately allocated signed
// 32-bit count cell shared by all copies. Every shared pointer, also one that
// holds null, owns a share of a cell; a default or null shared pointer has its
// own cell with the value 1. The count is a plain integer: nothing here is
// atomic, so objects are shared between threads only under the library's
// mutexes (foundation/mutex.h). The last release deletes the object as the pointer type of the
// releasing shared pointer: through the virtual destructor for polymorphic
// classes, with ordinary deletion for plain types.
//
// A shared_ptr<Derived> converts to shared_ptr<Base> sharing the same cell;
// StaticPointerCast / DynamicPointerCast (also spelled static_pointer_cast /
// dynamic_pointer_cast) go the other way, sharing the cell as well (a failed
// dynamic cast gives a null shared pointer with a cell of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Common {

template <class T> class shared_ptr {
public:
    typedef T element_type;

    // A null shared pointer with its own count cell of 1.
    shared_ptr() : object_(nullptr), count_(new std::int32_t(1)) {}
    shared_ptr(std::nullptr_t) : object_(nullptr), count_(new std::int32_t(1)) {}

    // Takes ownership of a plain pointer (null allowed); new cell of 1.
    explicit shared_ptr(T* object) : object_(object), count_(NewCellFor(object)) {}

    shared_ptr(const shared_ptr& other) : object_(other.object_), count_(other.count_) {
        ++*count_;
    }

    // Shares the cell of a shared pointer to a class derived from T.
    template <class Y, class = typename std::enable_if<std::is_convertible<Y*, T*>::value>::type>
    shared_ptr(const shared_ptr<Y>& other) : object_(other.object_), count_(other.count_) {
        ++*count_;
    }

    // Nothing when both already share one cell (also self-assignment);
    // otherwise releases the held share, then shares the other's cell.
    shared_ptr& operator=(const shared_ptr& other) {
        Assign(other.object_, other.count_);
        return *this;
    }

    template <class Y, class = typename std::enable_if<std::is_convertible<Y*, T*>::value>::type>
    shared_ptr& operator=(const shared_ptr<Y>& other) {
        Assign(other.object_, other.count_);
        return *this;
    }

    ~shared_ptr() { Release(); }

    T* get() const { return object_; }
    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // A share of a count cell the object keeps for itself: adds one to the
    // cell. For an object that lends its own cell to the shared pointers it
    // hands out (the root device): the cell comes from `new std::int32_t(0)`,
    // the first share brings it to 1 and the last release deletes the object
    // and the cell, as for any other cell.
    static shared_ptr ShareOwnCell(T* object, std::int32_t* cell) {
        return shared_ptr(object, cell);
    }

    // The value of the shared count cell.
    std::int32_t use_count() const { return *count_; }
    // True when both share one count cell.
    template <class Y> bool SharesCellWith(const shared_ptr<Y>& other) const {
        return count_ == other.count_;
    }

private:
    template <class Y> friend class shared_ptr;
    template <class X, class U> friend shared_ptr<X> StaticPointerCast(const shared_ptr<U>& source);
    template <class X, class U>
    friend shared_ptr<X> DynamicPointerCast(const shared_ptr<U>& source);

    // Shares an existing cell (used by the pointer casts).
    shared_ptr(T* object, std::int32_t* cell) : object_(object), count_(cell) { ++*count_; }

    static std::int32_t* NewCellFor(T* object) {
        try {
            return new std::int32_t(1);
        } catch (...) {
            delete object;
            throw;
        }
    }

    void Assign(T* object, std::int32_t* cell) {
        if (cell == count_) {
            return;
        }
        ++*cell; // taken first, so releasing cannot free what is being copied
        Release();
        object_ = object;
        count_ = cell;
    }

    void Release() {
        if (--*count_ == 0) {
            delete object_;
            delete count_;
        }
    }

    T* object_;
    std::int32_t* count_;
};

template <class T, class U> bool operator==(const shared_ptr<T>& a, const shared_ptr<U>& b) {
    return a.get() == b.get();
}
template <class T, class U> bool operator!=(const shared_ptr<T>& a, const shared_ptr<U>& b) {
    return a.get() != b.get();
}
template <class T, class U> bool operator<(const shared_ptr<T>& a, const shared_ptr<U>& b) {
    return a.get() < b.get();
}
template <class T> bool operator==(const shared_ptr<T>& a, std::nullptr_t) {
    return a.get() == nullptr;
}
template <class T> bool operator==(std::nullptr_t, const shared_ptr<T>& a) {
    return a.get() == nullptr;
}
template <class T> bool operator!=(const shared_ptr<T>& a, std::nullptr_t) {
    return a.get() != nullptr;
}
template <class T> bool operator!=(std::nullptr_t, const shared_ptr<T>& a) {
    return a.get() != nullptr;
}

// static_cast of the held pointer; the result shares the source's cell.
template <class T, class U> shared_ptr<T> StaticPointerCast(const shared_ptr<U>& source) {
    return shared_ptr<T>(static_cast<T*>(source.get()), source.count_);
}

// dynamic_cast of the held pointer; on success the result shares the
// source's cell, otherwise it is a null shared pointer with its own cell.
template <class T, class U> shared_ptr<T> DynamicPointerCast(const shared_ptr<U>& source) {
    T* object = dynamic_cast<T*>(source.get());
    if (object == nullptr) {
        return shared_ptr<T>();
    }
    return shared_ptr<T>(object, source.count_);
}

template <class T, class U> shared_ptr<T> static_pointer_cast(const shared_ptr<U>& source) {
    return StaticPointerCast<T>(source);
}
template <class T, class U> shared_ptr<T> dynamic_pointer_cast(const shared_ptr<U>& source) {
    return DynamicPointerCast<T>(source);
}

} // namespace Common
