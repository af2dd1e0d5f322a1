/*
 * Checks that a list of kept objects releases them newest first, takes in an object made while
 * another is being released, and has nothing left to release the second time.
 */
#include "platform/process/process_objects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Notes its release; the one made with a follower makes that follower, in
// the same list, while it is released.
struct Noted {
    Noted(std::vector<std::string>& notes, std::string name,
          Platform::KeptObjects* madeAtRelease = nullptr)
        : notes(notes), name(std::move(name)), madeAtRelease(madeAtRelease) {}
    ~Noted() {
        notes.push_back(name);
        if (madeAtRelease != nullptr) {
            Platform::MakeKeptObject<Noted>(*madeAtRelease, notes, name + "'s follower");
        }
    }
    std::vector<std::string>& notes;
    std::string name;
    Platform::KeptObjects* madeAtRelease;
};

TEST(KeptObjects, ReleasedNewestFirstAndOneMadeDuringARelease) {
    // The list is declared before the notes and so outlives them; since the objects write to the
    // notes from their destructors, they have to be released before the test ends.
    Platform::KeptObjects list;
    std::vector<std::string> notes;
    Noted* first = Platform::MakeKeptObject<Noted>(list, notes, "first");
    Platform::MakeKeptObject<Noted>(list, notes, "second", &list);
    Platform::MakeKeptObject<Noted>(list, notes, "third");
    EXPECT_EQ(first->name, "first");
    EXPECT_TRUE(notes.empty());
    list.ReleaseAll();
    // The follower joins the list while "second" is released, which makes it the newest one left,
    // so it goes before "first".
    EXPECT_EQ(notes, (std::vector<std::string>{"third", "second", "second's follower", "first"}));
    list.ReleaseAll();
    EXPECT_EQ(notes.size(), 4u);
}

} // namespace
