// Common::copy_ptr: owning, deep-copying buffer for controller structures and
// bitmaps.
//
// Fields: block (T*, null only while no block has been allocated), count
// (elements), isArray (the block is an array of bytes) and bytes (the number
// of bytes a copy transfers). The block is exclusively owned; copies never
// share it. T must be trivially copyable (copies transfer raw bytes).
//
// Construction:
//   copy_ptr<T>()                 one zero-filled element; count 1; isArray false;
//                                 bytes = sizeof(T)
//   copy_ptr<T>(n)                a byte array of n zeroed bytes; count 1;
//                                 isArray true; bytes = n
//   copy_ptr<T>::WithoutBlock()   no block; count 1; isArray true; bytes 0
//                                 (a drive map before its bitmap is given)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace Common {

template <class T> class copy_ptr {
public:
    typedef T element_type;

    copy_ptr() : block_(nullptr), count_(1), isArray_(false), bytes_(sizeof(T)) {
        CheckElementType();
        block_ = new T();
        std::memset(static_cast<void*>(block_), 0, sizeof(T));
    }

    explicit copy_ptr(std::uint64_t byteCount)
        : block_(nullptr), count_(1), isArray_(true), bytes_(byteCount) {
        CheckElementType();
        block_ = reinterpret_cast<T*>(new unsigned char[ByteAllocation(byteCount)]());
    }

    static copy_ptr WithoutBlock() { return copy_ptr(NoBlock()); }

    copy_ptr(const copy_ptr& other)
        : block_(nullptr), count_(other.count_), isArray_(other.isArray_), bytes_(other.bytes_) {
        block_ = AllocateLike(other);
        CopyBytesFrom(other);
    }

    // Self-assignment leaves the content unchanged.
    copy_ptr& operator=(const copy_ptr& other) {
        if (this == &other) {
            return *this;
        }
        T* fresh = AllocateLike(other); // allocate first: a failure leaves *this intact
        Free();
        block_ = fresh;
        count_ = other.count_;
        isArray_ = other.isArray_;
        bytes_ = other.bytes_;
        CopyBytesFrom(other);
        return *this;
    }

    ~copy_ptr() { Free(); }

    T* get() const { return block_; }
    T& operator*() const { return *block_; }
    T* operator->() const { return block_; }
    // Byte view of the block (bitmaps, raw command buffers).
    unsigned char* Bytes() const { return reinterpret_cast<unsigned char*>(block_); }

    std::uint64_t Count() const { return count_; }
    bool IsArray() const { return isArray_; }
    std::uint64_t ByteSize() const { return bytes_; }

private:
    struct NoBlock {};
    explicit copy_ptr(NoBlock) : block_(nullptr), count_(1), isArray_(true), bytes_(0) {}

    static void CheckElementType() {
        static_assert(std::is_trivially_copyable<T>::value, "copy_ptr copies raw bytes");
    }

    static std::size_t ByteAllocation(std::uint64_t byteCount) {
        if (byteCount > static_cast<std::uint64_t>(SIZE_MAX)) {
            throw std::bad_array_new_length();
        }
        return static_cast<std::size_t>(byteCount);
    }

    // A fresh block shaped like other's: a byte array of its byte count when
    // isArray; otherwise one element when count is below 2, else an array of
    // count elements (a size beyond the address space fails allocation).
    static T* AllocateLike(const copy_ptr& other) {
        if (other.isArray_) {
            return reinterpret_cast<T*>(new unsigned char[ByteAllocation(other.bytes_)]());
        }
        if (other.count_ < 2) {
            return new T();
        }
        if (other.count_ > static_cast<std::uint64_t>(SIZE_MAX / sizeof(T))) {
            throw std::bad_array_new_length();
        }
        return new T[static_cast<std::size_t>(other.count_)]();
    }

    void CopyBytesFrom(const copy_ptr& other) {
        if (bytes_ != 0 && other.block_ != nullptr) {
            std::memcpy(static_cast<void*>(block_), static_cast<const void*>(other.block_),
                        static_cast<std::size_t>(bytes_));
        }
    }

    void Free() {
        if (block_ == nullptr) {
            return;
        }
        if (isArray_) {
            delete[] reinterpret_cast<unsigned char*>(block_);
        } else if (count_ < 2) {
            delete block_;
        } else {
            delete[] block_;
        }
        block_ = nullptr;
    }

    T* block_;
    std::uint64_t count_;
    bool isArray_;
    std::uint64_t bytes_;
};

} // namespace Common
