// Common::list: doubly linked ring with one lazily created sentinel.
//
// The sentinel is created by the first operation that needs a position
// (Begin, End, Insert, PushBack, InsertRange, Erase, Sort); construction,
// Size, Clear and destruction never create it. It is links only (no value is
// made for it). Size walks the ring (linear time). Elements can be moved in
// (Insert, PushBack of a temporary), and a list moved from is left empty.
//
// The library's own names (Size, Begin, End, Insert, PushBack, InsertRange, Erase,
// Clear, Sort) are the primary interface; begin/end/size/empty are standard
// spellings of the same operations so that range-for and idiomatic code work.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>

namespace Common {

// The links of a node. The sentinel is links only: it holds no value, so
// making it constructs none.
struct ListLinks {
    ListLinks* next;
    ListLinks* previous;

    ListLinks() : next(this), previous(this) {}
};

template <class T> struct ListNode : ListLinks {
    T value;

    explicit ListNode(const T& v) : value(v) {}
    explicit ListNode(T&& v) : value(std::move(v)) {}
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
    explicit ListIterator(ListLinks* node) : node_(node) {}
    // A mutable position converts to a read-only one.
    template <class R2, class P2>
    ListIterator(const ListIterator<T, R2, P2>& other) : node_(other.GetNode()) {}

    // Not for the end position (the sentinel holds no value).
    R operator*() const { return static_cast<Node*>(node_)->value; }
    P operator->() const { return &static_cast<Node*>(node_)->value; }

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

    ListLinks* GetNode() const { return node_; }

private:
    ListLinks* node_;
};

template <class T> class list {
public:
    typedef T value_type;
    typedef ListNode<T> Node;
    typedef ListIterator<T, T&, T*> iterator;
    typedef ListIterator<T, const T&, const T*> const_iterator;
    typedef std::size_t size_type;

    list() : head_(nullptr), created_(false), version_(0) {}

    list(const list& other) : head_(nullptr), created_(false), version_(0) {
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

    // Takes the other list's elements (and its sentinel); the other list is
    // left empty, as a list never used.
    list(list&& other) noexcept
        : head_(other.head_), created_(other.created_), version_(other.version_ + 1) {
        other.head_ = nullptr;
        other.created_ = false;
        ++other.version_;
    }

    list& operator=(list&& other) noexcept {
        if (this != &other) {
            Destroy();
            head_ = other.head_;
            created_ = other.created_;
            other.head_ = nullptr;
            other.created_ = false;
            ++version_;
            ++other.version_;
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
        for (const ListLinks* node = head_->next; node != head_; node = node->next) {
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
        return Link(position, new Node(value));
    }
    // The same, moving the value in.
    iterator Insert(iterator position, T&& value) {
        Sentinel();
        return Link(position, new Node(std::move(value)));
    }

    iterator PushBack(const T& value) { return Insert(End(), value); }
    iterator PushBack(T&& value) { return Insert(End(), std::move(value)); }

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
        ListLinks* node = position.GetNode();
        ListLinks* following = node->next;
        node->previous->next = following;
        following->previous = node->previous;
        delete static_cast<Node*>(node);
        ++version_;
        return iterator(following);
    }

    // Frees every element; keeps the sentinel. Nothing when never used.
    void Clear() {
        if (!created_) {
            return;
        }
        ListLinks* node = head_->next;
        while (node != head_) {
            ListLinks* following = node->next;
            delete static_cast<Node*>(node);
            node = following;
        }
        head_->next = head_;
        head_->previous = head_;
        ++version_;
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
                    ++version_;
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

    // A number that changes whenever an element is linked, unlinked or
    // exchanged (or the list is assigned): an index built over the list is
    // current while the number it was built at still holds.
    size_type Version() const { return version_; }

private:
    // Creates the sentinel on first use. The list is logically unchanged by
    // this, so const operations may do it too.
    ListLinks* Sentinel() const {
        if (!created_) {
            head_ = new ListLinks();
            created_ = true;
        }
        return head_;
    }

    iterator Link(iterator position, Node* node) {
        ListLinks* after = position.GetNode();
        node->next = after;
        node->previous = after->previous;
        after->previous->next = node;
        after->previous = node;
        ++version_;
        return iterator(node);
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
        for (const ListLinks* node = other.head_->next; node != other.head_; node = node->next) {
            PushBack(static_cast<const Node*>(node)->value);
        }
    }

    mutable ListLinks* head_;
    mutable bool created_;
    size_type version_;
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
