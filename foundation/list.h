// Common::list: doubly linked ring with one lazily created sentinel.
//
// The sentinel is created by the first operation that needs a position
// (Begin, End, Insert, PushBack, InsertRange, Erase, Sort); construction,
// Size, Clear and destruction never create it. It holds a default-constructed
// value that is never exposed. Size walks the ring (linear time).
//
// The library's own names (Size, Begin, End, Insert, PushBack, InsertRange, Erase,
// Clear, Sort) are the primary interface; begin/end/size/empty are standard
// spellings of the same operations so that range-for and idiomatic code work.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>

namespace Common {

template <class T> struct ListNode {
    ListNode* next;
    ListNode* previous;
    T value;

    ListNode() : next(this), previous(this), value() {}
    explicit ListNode(const T& v) : next(nullptr), previous(nullptr), value(v) {}
};

template <class T> class list;

// A position in a list: one node pointer. T is the element type, R and P the
// reference and pointer types handed out (T&/T* or const T&/const T*).
template <class T, class R, class P> class ListIterator {
public:
    typedef std::bidirectional_iterator_tag iterator_category;
    typedef T value_type;
    typedef std::ptrdiff_t difference_type;
    typedef P pointer;
    typedef R reference;
    typedef ListNode<T> Node;

    ListIterator() : node_(nullptr) {}
    explicit ListIterator(Node* node) : node_(node) {}
    // A mutable position converts to a read-only one.
    template <class R2, class P2>
    ListIterator(const ListIterator<T, R2, P2>& other) : node_(other.GetNode()) {}

    R operator*() const { return node_->value; }
    P operator->() const { return &node_->value; }

    ListIterator& operator++() {
        node_ = node_->next;
        return *this;
    }
    ListIterator operator++(int) {
        ListIterator before(*this);
        node_ = node_->next;
        return before;
    }
    ListIterator& operator--() {
        node_ = node_->previous;
        return *this;
    }
    ListIterator operator--(int) {
        ListIterator before(*this);
        node_ = node_->previous;
        return before;
    }

    template <class R2, class P2> bool operator==(const ListIterator<T, R2, P2>& other) const {
        return node_ == other.GetNode();
    }
    template <class R2, class P2> bool operator!=(const ListIterator<T, R2, P2>& other) const {
        return node_ != other.GetNode();
    }

    Node* GetNode() const { return node_; }

private:
    Node* node_;
};

template <class T> class list {
public:
    typedef T value_type;
    typedef ListNode<T> Node;
    typedef ListIterator<T, T&, T*> iterator;
    typedef ListIterator<T, const T&, const T*> const_iterator;
    typedef std::size_t size_type;

    list() : head_(nullptr), created_(false) {}

    list(const list& other) : head_(nullptr), created_(false) {
        try {
            AppendAllOf(other);
        } catch (...) {
            // No destructor runs for a copy that fails part-way: free what
            // it had made before passing the failure on.
            Destroy();
            throw;
        }
    }

    list& operator=(const list& other) {
        if (this != &other) {
            Clear();
            AppendAllOf(other);
        }
        return *this;
    }

    ~list() { Destroy(); }

    // Number of elements, counted by walking the ring; 0 without a sentinel.
    size_type Size() const {
        if (!created_) {
            return 0;
        }
        size_type count = 0;
        for (const Node* node = head_->next; node != head_; node = node->next) {
            ++count;
        }
        return count;
    }

    iterator Begin() { return iterator(Sentinel()->next); }
    iterator End() { return iterator(Sentinel()); }
    const_iterator Begin() const { return const_iterator(Sentinel()->next); }
    const_iterator End() const { return const_iterator(Sentinel()); }

    // Links a copy of value immediately before position; returns its position.
    iterator Insert(iterator position, const T& value) {
        Sentinel();
        Node* after = position.GetNode();
        Node* node = new Node(value);
        node->next = after;
        node->previous = after->previous;
        after->previous->next = node;
        after->previous = node;
        return iterator(node);
    }

    iterator PushBack(const T& value) { return Insert(End(), value); }

    // Inserts copies of [first, last), in order, each before position.
    template <class InputIt> void InsertRange(iterator position, InputIt first, InputIt last) {
        Sentinel();
        for (; first != last; ++first) {
            Insert(position, *first);
        }
    }

    // Unlinks and frees the element at position; returns the following position.
    // Erasing the end position is not supported.
    iterator Erase(iterator position) {
        Sentinel();
        Node* node = position.GetNode();
        Node* following = node->next;
        node->previous->next = following;
        following->previous = node->previous;
        delete node;
        return iterator(following);
    }

    // Frees every element; keeps the sentinel. Nothing when never used.
    void Clear() {
        if (!created_) {
            return;
        }
        Node* node = head_->next;
        while (node != head_) {
            Node* following = node->next;
            delete node;
            node = following;
        }
        head_->next = head_;
        head_->previous = head_;
    }

    // Exchange sort of [first, last) by order(a, b) == "a must precede b".
    // Pass k (1..n-1) walks n-k adjacent pairs from the start of the range;
    // a pair for which order(copy of earlier, copy of later) is false has its
    // values exchanged (nodes stay in place). With a strict less-than order,
    // equal neighbours are exchanged too: the sort is not stable.
    template <class Order> void Sort(iterator first, iterator last, Order order) {
        Sentinel();
        size_type n = 0;
        for (iterator it = first; it != last; ++it) {
            ++n;
        }
        if (n < 2) {
            return;
        }
        for (size_type k = 1; k < n; ++k) {
            iterator earlier = first;
            for (size_type pair = 0; pair < n - k; ++pair) {
                iterator later = earlier;
                ++later;
                if (!order(T(*earlier), T(*later))) {
                    using std::swap;
                    swap(*earlier, *later);
                }
                earlier = later;
            }
        }
    }

    // Standard spellings.
    iterator begin() { return Begin(); }
    iterator end() { return End(); }
    const_iterator begin() const { return Begin(); }
    const_iterator end() const { return End(); }
    size_type size() const { return Size(); }
    bool empty() const { return !created_ || head_->next == head_; }

private:
    // Creates the sentinel on first use. The list is logically unchanged by
    // this, so const operations may do it too.
    Node* Sentinel() const {
        if (!created_) {
            head_ = new Node();
            created_ = true;
        }
        return head_;
    }

    // Clear, then frees the sentinel when it exists.
    void Destroy() {
        Clear();
        if (created_) {
            delete head_;
        }
    }

    void AppendAllOf(const list& other) {
        if (!other.created_) {
            return;
        }
        for (const Node* node = other.head_->next; node != other.head_; node = node->next) {
            PushBack(node->value);
        }
    }

    mutable Node* head_;
    mutable bool created_;
};

// First position in [first, last) whose value equals value (for texts: same
// length and same bytes); last when none.
template <class It, class V> It Find(It first, It last, const V& value) {
    for (; first != last; ++first) {
        if (*first == value) {
            return first;
        }
    }
    return last;
}

} // namespace Common
