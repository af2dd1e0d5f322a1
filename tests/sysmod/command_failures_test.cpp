// The discovery marks: which command outcomes count as "could not read" and
// which are a device's answer that nothing is there.
#include "sysmod/command_failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;
// Raw sense bytes as a device would return them. An empty vector stands for a command that came
// back with no sense data at all.
typedef std::vector<Platform::BYTE> Sense;

// Each row runs inside a watch of its own, so no row sees the marks of the one before. The sense
// decides between the check conditions: key 5 is found in byte 2 of fixed sense (0x70) and in byte
// 1 of descriptor sense (0x72), and neither form marks the adapter. Key 4, or status 2 with no
// sense, does. With SCSI status 0, a command status of 2 or 4 still marks it.
TEST(CommandFailures, OutcomesThatMarkTheAdapter) {
    struct Case {
        const char* name;
        bool sent;
        Platform::BYTE scsiStatus;
        Platform::WORD commandStatus;
        Sense sense;
        bool marks;
    } cases[] = {
        {"good", true, 0x00, 0, {}, false},
        {"illegal request, fixed sense (no such box)", true, 0x02, 0, {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24}, false},
        {"illegal request, descriptor sense", true, 0x02, 0, {0x72, 0x05, 0x24, 0x00}, false},
        {"not sent (driver or OS failure)", false, 0x00, 0, {}, true},
        {"hardware error", true, 0x02, 0, {0x70, 0, 0x04, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x44}, true},
        {"check condition without sense", true, 0x02, 0, {}, true},
        {"busy", true, 0x08, 0, {}, true},
        {"short controller reply (underrun)", true, 0x00, 2, {}, true},
        {"target the controller could not reach", true, 0x00, 4, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BeginCommandFailureWatch();
        // The row's name goes in as the command text, so the same string has to come back in the
        // list below. Empty sense is passed as a null pointer with length 0.
        NoteCommandOutcome("\\\\.\\Scsi7:", c.name, c.sent, c.scsiStatus, c.commandStatus,
                           c.sense.empty() ? nullptr : c.sense.data(),
                           static_cast<Platform::DWORD>(c.sense.size()));
        EndCommandFailureWatch();
        CommandFailureList failures = CommandFailures();
        // This must be an ASSERT, because failures[0] is read next and would be out of range in an
        // empty list.
        ASSERT_EQ(failures.size(), c.marks ? 1u : 0u);
        if (c.marks) {
            EXPECT_EQ(failures[0].first, "\\\\.\\Scsi7:");
            EXPECT_EQ(failures[0].second, std::vector<std::string>{c.name});
        }
    }
}

TEST(CommandFailures, NotedOnlyWhileAWatchIsOpenOncePerTextAndAdapter) {
    BeginCommandFailureWatch();
    NoteCommandFailure("A", "controller command 0x11");
    NoteCommandFailure("B", "SMP function 0x10 to X");
    NoteCommandFailure("A", "controller command 0x11");
    NoteCommandFailure("A", "controller command 0x65");
    EndCommandFailureWatch();
    // The watch is closed, so this text must not join A's list, though what was noted earlier
    // stays readable.
    NoteCommandFailure("A", "after the watch");
    CommandFailureList failures = CommandFailures();
    // Five notes give two adapters: the repeat of 0x11 is dropped, and adapters and texts both
    // stand in the order they were first noted.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].first, "A");
    EXPECT_EQ(failures[0].second,
              (std::vector<std::string>{"controller command 0x11", "controller command 0x65"}));
    EXPECT_EQ(failures[1].first, "B");
    // Opening a watch discards the previous results, even before anything new is noted.
    BeginCommandFailureWatch();
    EXPECT_TRUE(CommandFailures().empty());
    EndCommandFailureWatch();
}

// What the device walks listed: what each device was learned to be over the
// walks of one watch, and the addresses of each adapter's latest walk only.
TEST(CommandFailures, DeviceListingsKeepWhatWasLearnedAndTheLatestWalk) {
    BeginCommandFailureWatch();
    NoteDeviceWalk("A");
    NoteListedDevice("A", "P", ListedDevice::Processor);
    NoteListedDevice("A", "U", ListedDevice::Unread);
    NoteListedDevice("A", "D", ListedDevice::Unread);
    NoteDeviceWalk("B");
    NoteListedDevice("B", "X", ListedDevice::Other);
    // A second walk of A: P's INQUIRY fails, D reads as a drive, U is gone.
    NoteDeviceWalk("A");
    // A failed read does not undo earlier knowledge: P stays a Processor, while D below moves from
    // Unread to Other.
    NoteListedDevice("A", "P", ListedDevice::Unread);
    NoteListedDevice("A", "D", ListedDevice::Other);
    EndCommandFailureWatch();
    // If this walk counted after the close, it would start a new latest walk for A and lose D and
    // P.
    NoteDeviceWalk("A");
    NoteListedDevice("A", "late", ListedDevice::Processor);

    std::vector<AdapterListing> listings = DeviceListings();
    ASSERT_EQ(listings.size(), 2u);
    EXPECT_EQ(listings[0].path, "A");
    const std::map<std::string, ListedDevice> learned = {
        {"D", ListedDevice::Other}, {"P", ListedDevice::Processor}, {"U", ListedDevice::Unread}};
    EXPECT_EQ(listings[0].devices, learned);
    // U is missing here because the second walk did not list it, yet it stays in the learned
    // devices above.
    EXPECT_EQ(listings[0].latestWalk, (std::set<std::string>{"D", "P"}));
    EXPECT_EQ(listings[1].path, "B");
    EXPECT_EQ(listings[1].latestWalk, std::set<std::string>{"X"});

    // A new watch starts with nothing listed.
    BeginCommandFailureWatch();
    EXPECT_TRUE(DeviceListings().empty());
    EndCommandFailureWatch();
}

} // namespace
