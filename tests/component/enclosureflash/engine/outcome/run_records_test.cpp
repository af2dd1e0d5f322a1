// The device outcome records: one record's life cycle (each stage, each
// event, and the outcome it leaves), the records of a run as the engine's
// events build them and the lines a person reads of them, and the record
// on the host's channel.
#include "component/enclosureflash/engine/outcome/device_outcome.h"
#include "component/enclosureflash/engine/outcome/device_outcome_record.h"
#include "component/enclosureflash/engine/outcome/run_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Outcome::DeviceOutcome;
using Outcome::FailedElement;
using Outcome::Record;
using Outcome::Result;
using Outcome::Stage;

// ------------------------------------------------------------ life cycle

// A processor brought to `stage` by the events that lead there.
DeviceOutcome At(Stage stage) {
    // Only the product and the old revision are filled in; the other fields keep their defaults,
    // so what a test sees later comes from the events alone.
    Record found;
    found.product = "SEP-PRODUCT-01";
    found.before = "1.40";
    DeviceOutcome device(found);
    // The comparisons rely on the stages being ordered Found, Chosen, Requested, Answered. Each
    // step builds on the ones before it: At(Stage::Requested) calls Choose and Request but not
    // Answer, and At(Stage::Found) returns the device with no event applied.
    if (stage >= Stage::Chosen) {
        device.Choose("2.00");
    }
    if (stage >= Stage::Requested) {
        device.Request();
    }
    if (stage >= Stage::Answered) {
        device.Answer();
    }
    return device;
}

// Each event from each stage, and the outcome it leaves. A device whose
// flash was requested and never answered is never left unchanged: an
// interrupt, a stop, a failure or the run's end all leave it possibly
// changed. Only the operation's own word that it never started on the device
// (NeverSent) leaves it unchanged once its flash was requested.
TEST(DeviceOutcomeLife, EachStageAndEventLeavesItsOutcome) {
    // Each row names a starting stage, a label, the event or events to apply, and the result
    // expected at the end. Result::Open stands for a device not decided yet, as when an answered
    // device is settled without having been told whether it was updated or failed.
    const struct {
        Stage stage;
        const char* event;
        std::function<void(DeviceOutcome&)> apply;
        Result result;
    } cases[] = {
        {Stage::Found, "left", [](DeviceOutcome& d) { d.Leave("run interrupted"); }, Result::Unchanged},
        {Stage::Chosen, "left", [](DeviceOutcome& d) { d.Leave("run interrupted"); }, Result::Unchanged},
        {Stage::Requested, "left", [](DeviceOutcome& d) { d.Leave("run interrupted"); }, Result::PossiblyChanged},
        {Stage::Answered, "left", [](DeviceOutcome& d) { d.Leave("run interrupted"); }, Result::Unchanged},
        {Stage::Chosen, "failed", [](DeviceOutcome& d) { d.Fail("its image could not be read"); }, Result::Failed},
        {Stage::Requested, "failed", [](DeviceOutcome& d) { d.Fail("out of time"); }, Result::PossiblyChanged},
        {Stage::Answered, "failed", [](DeviceOutcome& d) { d.Fail("failure"); }, Result::Failed},
        {Stage::Chosen, "settled", [](DeviceOutcome& d) { d.Settle(); }, Result::Open},
        {Stage::Requested, "settled", [](DeviceOutcome& d) { d.Settle(); }, Result::PossiblyChanged},
        {Stage::Answered, "settled", [](DeviceOutcome& d) { d.Settle(); }, Result::Open},
        {Stage::Answered, "updated", [](DeviceOutcome& d) { d.Update(false); }, Result::Updated},
        {Stage::Answered, "image reached", [](DeviceOutcome& d) { d.ImageReached("not read back"); },
         Result::PossiblyChanged},
        {Stage::Requested, "never sent", [](DeviceOutcome& d) { d.NeverSent("out of time"); }, Result::Unchanged},
        {Stage::Answered, "never sent", [](DeviceOutcome& d) { d.NeverSent("run interrupted"); },
         Result::Unchanged},
        // Decided stays decided: a later stop or end changes nothing.
        {Stage::Answered, "updated, then left", [](DeviceOutcome& d) { d.Update(false); d.Leave("run interrupted"); },
         Result::Updated},
        {Stage::Requested, "possibly changed, then left",
         [](DeviceOutcome& d) { d.Settle(); d.Leave("run interrupted"); }, Result::PossiblyChanged},
        {Stage::Answered, "failed, then updated", [](DeviceOutcome& d) { d.Fail("failure"); d.Update(false); },
         Result::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " at stage " + std::to_string(static_cast<int>(c.stage)));
        DeviceOutcome device = At(c.stage);
        // Taken after At has run, so the Choose, Request and Answer that brought the device to its
        // stage do not count as a change made by the event under test.
        const uint64_t before = device.Version();
        c.apply(device);
        EXPECT_EQ(device.Get().result, c.result);
        // The version has to move exactly when the row ends decided. In the rows with two events
        // the first one decides, so the version has moved even though the second event has no
        // effect on the result.
        EXPECT_EQ(device.Version() != before, c.result != Result::Open);
        // A stop or the run's end says why its image may have reached it.
        const std::string event = c.event;
        // Matched on the exact label, so the row "possibly changed, then left" is not covered by
        // this check. Renaming the "left" or "settled" rows would skip the check without any test
        // failing.
        if (c.result == Result::PossiblyChanged && (event == "left" || event == "settled")) {
            EXPECT_EQ(device.Get().cause, Outcome::kEndNotSeen);
        }
    }
}

// The revision a device runs after the run, as data: what it took or may
// run once its image may have reached it, else what it ran.
TEST(DeviceOutcomeLife, TheRevisionItRunsAfter) {
    // The device went from 1.40 to 2.00 and its update was confirmed, so the target is what it
    // runs.
    DeviceOutcome updated = At(Stage::Answered);
    updated.Update(false);
    EXPECT_EQ(Outcome::RunsAfter(updated.Get()), "2.00");
    DeviceOutcome left = At(Stage::Chosen);
    // The second argument only affects what is written for the device. The device was never sent
    // an image, so the answer below must stay 1.40 and not follow the text to 2.00.
    left.Leave("run interrupted", "2.00"); // its line keeps the target
    EXPECT_EQ(Outcome::RunsAfter(left.Get()), "1.40");
    DeviceOutcome failed = At(Stage::Answered);
    failed.Fail("failure");
    EXPECT_EQ(Outcome::RunsAfter(failed.Get()), "1.40");
    DeviceOutcome reached = At(Stage::Answered);
    // A revision read back from the device is better knowledge than the target: with 1.45 read
    // back, 1.45 is given although 2.00 was flashed.
    reached.ReadBack("1.45");
    reached.ImageReached("runs 1.45 after the flash");
    EXPECT_EQ(Outcome::RunsAfter(reached.Get()), "1.45");
    DeviceOutcome unknown = At(Stage::Requested);
    // Settling a requested device that has not answered leaves it possibly changed. Nothing was
    // read back, so the target 2.00 is given as what it may run.
    unknown.Settle();
    EXPECT_EQ(Outcome::RunsAfter(unknown.Get()), "2.00");
}

// Downgraded is said by the numbers: "10.00" is above "9.00".
TEST(DeviceOutcomeLife, DowngradedByTheNumbers) {
    // Compared as text, "10.00" would sort below "9.00" and two of these rows would swap results.
    // An equal revision and one that cannot be read as a number both count as updated, so
    // Downgraded needs an old revision that is clearly the higher one.
    const struct {
        const char* before;
        const char* target;
        Result result;
    } cases[] = {{"1.40", "2.00", Result::Updated},  {"10.00", "9.00", Result::Downgraded},
                 {"2.00", "2.00", Result::Updated},  {"9.00", "10.00", Result::Updated},
                 {"unknown", "2.00", Result::Updated}};
    for (const auto& c : cases) {
        Record found;
        found.before = c.before;
        DeviceOutcome device(found);
        // The update is applied straight after the choice, with no request or answer between, so
        // the result here rests on the two revisions alone.
        device.Choose(c.target);
        device.Update(false);
        EXPECT_EQ(device.Get().result, c.result) << c.before << " -> " << c.target;
    }
}

// ------------------------------------------------------- a run's records

void Chosen(const std::string& id, const std::string& product, const std::string& port,
            const std::string& box, const std::string& from) {
    // The product is padded with three spaces on purpose. Later events and the expected lines use
    // the bare name, so a record that kept the padding would neither match its product's events
    // nor print as expected. The target is 2.00 for every processor chosen through this helper,
    // and the id moves from first place here to fourth in the call.
    Outcome::ProcessorChosen(product + "   ", port, box, id, from, "2.00");
}

// S:18 becomes the line that starts with p1 and S:19 the one that starts with p2. They share
// product and old revision but differ in port and box, which lets the lines tell them apart
// without their unique ids.
void TwoChosen() {
    Chosen("AC:1,S:18", "SEP-PRODUCT-01", "1E", "2", "1.40");
    Chosen("AC:1,S:19", "SEP-PRODUCT-01", "1I", "3", "1.40");
}

// Sets just the three fields most cases need. A case that wants sense data, such as asc or
// senseKey, fills it in on the returned element.
FailedElement Element(const std::string& id, const std::string& status, const std::string& details = "") {
    FailedElement element;
    element.uniqueId = id;
    element.status = status;
    element.details = details;
    return element;
}

// The operation's name decides whose records an answer reaches: "SEP flash" goes to the
// processors, while "array flash" and "FBWC PIC flash" elsewhere in these tests go to the
// controller and to its cache module. With success true the list stays empty.
void SepAnswered(bool success, const std::vector<FailedElement>& failures = {}) {
    Outcome::OperationAnswered("SEP flash", success, failures);
}

// `at` is the revision the processor runs now; passed empty, it is printed as "unknown". The id
// goes last, unlike in Chosen, where it comes first.
void Left(const std::string& product, const std::string& port, const std::string& box, const std::string& at,
          const std::string& id) {
    Outcome::ProcessorLeftByInterrupt(product, port, box, at, id);
}

const char kProduct[] = "SEP-PRODUCT-01";

// Mapping opens the controller's record with its name, slot and unique id, and the revisions then
// land in that record, so the two calls have to stay in this order. The target is 2.00.
void Controller(const std::string& before) {
    Outcome::ControllerMapped("Q510x", "3", "AC:7");
    Outcome::ControllerRevisions(before, "2.00");
}

// The lines of a run's records, and how many devices it changed or may
// have, after the events of `script` and the run's end.
struct Played {
    std::vector<std::string> lines;
    int changed = 0;
    int afterReboot = 0;
};

// Plays one run from start to end. BeginRecords separates it from the case before, so cases do not
// see each other's devices. The records are read only after EndRecords, because the end of the run
// decides devices still waiting: one requested and never answered turns into a possible change
// there.
Played Play(const std::function<void()>& script) {
    Outcome::BeginRecords();
    script();
    Outcome::EndRecords();
    Played played;
    const std::vector<Record> records = Outcome::CurrentRecords();
    played.lines = Outcome::DeviceLines(records);
    for (const Record& record : records) {
        // Counts devices that may have changed as well as those that surely did, so a line that
        // says "failed" can still add 1.
        played.changed += Outcome::Changed(record) ? 1 : 0;
        // The condition is a bool added as 0 or 1. A reboot mark on a failed or unchanged device
        // is not counted, since there is no new firmware for the reboot to start.
        played.afterReboot +=
            (record.result == Result::Updated || record.result == Result::Downgraded) && record.rebootRequired;
    }
    return played;
}

// The label carries port and box but no unique id. The id joins it only when two processors of one
// product share both, as the SEP-PRODUCT-06 cases show.
const std::string p1 = "processor SEP-PRODUCT-01 (port 1E, box 2): ";
const std::string p2 = "processor SEP-PRODUCT-01 (port 1I, box 3): ";

// Each case is a script of engine events and the exact lines the run must leave. An event that
// ends a product acts on the processors still undecided for it, which is why the order of the
// calls inside a script matters as much as the calls themselves.
TEST(RunRecords, TheLinesOfARun) {
    struct Case {
        const char* name;
        std::function<void()> script;
        std::vector<std::string> lines;
    } cases[] = {
        {"both flashed",
         [] { TwoChosen(); Outcome::ProcessorFlashRequested(); SepAnswered(true); Outcome::ProductUpdated(kProduct); },
         {p1 + "1.40 -> 2.00, updated", p2 + "1.40 -> 2.00, updated"}},
        {"the list names the one that failed",
         [] {
             // Only S:19 is named in the list of failures, so S:18 is taken as flashed although
             // the operation as a whole failed. ProductFailed comes after the answer and must not
             // turn S:18 into a failure.
             TwoChosen();
             FailedElement element = Element("AC:1,S:19", "failure", "Invalid ROM image");
             // Sense data is carried by the element but does not show in the line: the cause is
             // built from status and details only, joined as "failure: Invalid ROM image".
             element.asc = "38";
             element.senseKey = "5";
             SepAnswered(false, {element});
             Outcome::ProductFailed(kProduct, "SEP-PRODUCT-01 to 2.00");
         },
         {p1 + "1.40 -> 2.00, updated", p2 + "1.40 -> 2.00, failed (failure: Invalid ROM image)"}},
        {"a failure that names no processor beside one that does",
         [] {
             // The second element has no id, so it could belong to any processor not named. S:19
             // keeps its own cause, and S:18 can no longer be called updated and is failed with a
             // cause that says why.
             TwoChosen();
             Outcome::ProcessorFlashRequested();
             SepAnswered(false, {Element("AC:1,S:19", "failure", "Invalid ROM image"), Element("", "failure")});
             Outcome::ProductFailed(kProduct, "SEP-PRODUCT-01 to 2.00");
         },
         {p1 + "1.40 -> 2.00, failed (its product's flash named a failure without naming its processor: failure)",
          p2 + "1.40 -> 2.00, failed (failure: Invalid ROM image)"}},
        {"a failure without a list fails both",
         [] {
             // One element without id or status speaks for the whole operation and fails both
             // processors. With no status to put in front, the details stand alone as the cause,
             // without a colon.
             TwoChosen();
             SepAnswered(false, {Element("", "", "no status information")});
             Outcome::ProductFailed(kProduct, "SEP-PRODUCT-01 to 2.00");
         },
         {p1 + "1.40 -> 2.00, failed (no status information)", p2 + "1.40 -> 2.00, failed (no status information)"}},
        {"read again at its old revision",
         [] {
             // The read-back is reported before the operation's answer. Its 1.40 replaces the
             // target on the right of the arrow, giving "1.40 -> 1.40", while S:19, neither read
             // back nor named, shows 2.00.
             TwoChosen();
             Outcome::ProcessorReadBack("AC:1,S:18", "1.40");
             SepAnswered(false, {Element("AC:1,S:18", "device flash error", "runs 1.40 after the flash")});
             Outcome::ProductFailed(kProduct, "SEP-PRODUCT-01 to 2.00");
         },
         {p1 + "1.40 -> 1.40, failed (device flash error: runs 1.40 after the flash)", p2 + "1.40 -> 2.00, updated"}},
        {"out of time",
         [] { TwoChosen(); Outcome::ProductForced(kProduct); Outcome::ProductFailed(kProduct, "SEP-PRODUCT-01 to 2.00"); },
         {p1 + "1.40 -> 2.00, failed (out of time, the flash was stopped)",
          p2 + "1.40 -> 2.00, failed (out of time, the flash was stopped)"}},
        {"out of time, the flash done after",
         [] {
             // The success arrives after the run gave up waiting, so it does not make the
             // processors updated. It changes the cause instead: the line no longer says that the
             // flash was stopped but that the operation finished later.
             TwoChosen();
             Outcome::ProductForced(kProduct);
             SepAnswered(true);
             Outcome::ProductFailed(kProduct, "SEP-PRODUCT-01 to 2.00");
         },
         {p1 + "1.40 -> 2.00, failed (out of time: the run stopped waiting; the flash operation then reported success)",
          p2 + "1.40 -> 2.00, failed (out of time: the run stopped waiting; the flash operation then reported success)"}},
        {"stopped before it started",
         [] { TwoChosen(); Outcome::ProductStoppedBeforeStart(kProduct); Outcome::ProductFailed(kProduct, "x"); },
         {p1 + "1.40 -> unchanged, not flashed (stopped before it started)",
          p2 + "1.40 -> unchanged, not flashed (stopped before it started)"}},
        {"lost below its controller, the one found flashed",
         [] {
             // Only S:18 is chosen. S:19 gets a record from the event that reports it missing, and
             // as neither port, box nor revision is known there, its line uses the unique id and
             // "unknown". The success that follows covers S:18 alone.
             Chosen("AC:1,S:18", kProduct, "1E", "2", "1.40");
             Outcome::ProcessorNotFoundAgain("AC:1,S:19", kProduct);
             SepAnswered(true);
             Outcome::ProductFailed(kProduct, "SEP-PRODUCT-01 to 2.00");
         },
         {p1 + "1.40 -> 2.00, updated",
          "processor SEP-PRODUCT-01 (unique id AC:1,S:19): unknown -> unchanged, not flashed (not found again "
          "below its controller)"}},
        {"no worker", [] { Outcome::ProductFailed("SEP-PRODUCT-20", "SEP-PRODUCT-20 to 2.00"); },
         {"processor SEP-PRODUCT-20 (every processor of the product): unknown -> unchanged, failed (Failed "
          "Updating: SEP-PRODUCT-20 to 2.00)"}},
        {"interrupted, the processors left named",
         [] {
             // Both processors of the product are named first, so the product event that follows
             // adds no line of its own for them.
             Left(kProduct, "1E", "2", "1.40", "AC:1,S:18");
             Left(kProduct, "1I", "3", "1.40", "AC:1,S:19");
             Outcome::ProductLeftByInterrupt(kProduct);
             // These two share port 1E and box 1, so both labels gain their unique id. The empty
             // revision of S:21 prints as "unknown".
             Left("SEP-PRODUCT-06", "1E", "1", "1.30", "AC:1,S:20");
             Left("SEP-PRODUCT-06", "1E", "1", "", "AC:1,S:21");
             Outcome::ProductLeftByInterrupt("SEP-PRODUCT-06");
             // No processor of this product was named, so one line speaks for all of them; without
             // it the product would be missing from the result.
             Outcome::ProductLeftByInterrupt("SEP-PRODUCT-20");
             // Another controller: the product's processors not named there.
             Outcome::ProductLeftByInterrupt(kProduct);
         },
         {p1 + "1.40 -> unchanged, not flashed (run interrupted)", p2 + "1.40 -> unchanged, not flashed (run interrupted)",
          "processor SEP-PRODUCT-06 (port 1E, box 1, AC:1,S:20): 1.30 -> unchanged, not flashed (run interrupted)",
          "processor SEP-PRODUCT-06 (port 1E, box 1, AC:1,S:21): unknown -> unchanged, not flashed (run interrupted)",
          "processor SEP-PRODUCT-20 (every processor of the product): unknown -> unchanged, not flashed (run "
          "interrupted)",
          "processor SEP-PRODUCT-01 (every processor of the product): unknown -> unchanged, not flashed (run "
          "interrupted)"}},
        // The operation names the second failed and says it never started
        // on it: the stop came before its download.
        {"interrupted before a processor's download",
         [] {
             TwoChosen();
             Outcome::ProcessorFlashRequested();
             SepAnswered(false, {Element("AC:1,S:19", "failure")});
             // Comes after the answer that named S:19 failed and takes precedence over it: the
             // line reads "unchanged, not flashed" instead of "failed (failure)".
             Outcome::ProcessorNotSent("run interrupted", kProduct, "AC:1,S:19");
             Outcome::ProductFailed(kProduct, "x");
             // S:19 already has its outcome, so naming it again as left by the interrupt neither
             // changes its line nor adds a second one. The same goes for the product event after
             // it.
             Left(kProduct, "1I", "3", "1.40", "AC:1,S:19");
             Outcome::ProductLeftByInterrupt(kProduct);
         },
         {p1 + "1.40 -> 2.00, updated", p2 + "1.40 -> unchanged, not flashed (run interrupted)"}},
        {"interrupted after a failed download",
         [] {
             // The same events as the case before except that nothing says S:19 was never sent its
             // image. The reported failure therefore stands, and the interrupt told afterwards
             // does not soften it to "not flashed".
             TwoChosen();
             Outcome::ProcessorFlashRequested();
             SepAnswered(false, {Element("AC:1,S:19", "failure")});
             Outcome::ProductFailed(kProduct, "x");
             Left(kProduct, "1I", "3", "1.40", "AC:1,S:19");
             Outcome::ProductLeftByInterrupt(kProduct);
         },
         {p1 + "1.40 -> 2.00, updated", p2 + "1.40 -> 2.00, failed (failure)"}},
        // The worker tells what it did not start after the run stopped
        // waiting for it and ended the product.
        {"out of time before a processor's download, told after the product's end",
         [] {
             // The product is forced and ended before the operation answers. The late answer does
             // not reopen S:18, which stays failed as out of time, but the word that S:19 was
             // never started still replaces the failure it had been given.
             TwoChosen();
             Outcome::ProductForced(kProduct);
             Outcome::ProductFailed(kProduct, "x");
             SepAnswered(false, {Element("AC:1,S:19", "failure")});
             Outcome::ProcessorNotSent("out of time", kProduct, "AC:1,S:19");
         },
         {p1 + "1.40 -> 2.00, failed (out of time, the flash was stopped)",
          p2 + "1.40 -> unchanged, not flashed (out of time)"}},
        {"controller and cache module",
         [] {
             // Two records fed by two operations: the failed "FBWC PIC flash" touches the cache
             // module only, and the controller stays updated. Its line also says "active after
             // reboot", with no event in the script asking for that.
             Controller("1.00");
             Outcome::ControllerFlashRequested();
             Outcome::OperationAnswered("array flash", true, {});
             // The target 5.00 comes with the start of the check and the old revision 3.00 with
             // the next event, so the cache module has a record before its revision is known.
             Outcome::CacheModuleCheckBegins("5.00");
             Outcome::CacheModuleRevision("3.00");
             Outcome::CacheModuleFlashRequested();
             Outcome::OperationAnswered("FBWC PIC flash", false, {Element("", "failure")});
         },
         {"controller Q510x (slot 3, AC:7): 1.00 -> 2.00, updated - active after reboot",
          "cache module FBWC (on controller Q510x, slot 3, AC:7): 3.00 -> 5.00, failed (failure)"}},
        {"a failed controller and an unread cache module",
         [] {
             // The arguments are slot, name, status and what could not be read. There is no unique
             // id, so the label ends after the slot, and no revision was read, so the line starts
             // from "unknown".
             Outcome::ControllerFailedStatus("2", "Q510x", "FAILED", "firmware version");
             // The owner is printed as given. Here it is a bare name with neither slot nor id,
             // unlike the cache module line of a controller that was mapped.
             Outcome::CacheModuleNotChecked("Tessel RAID", "controller status FAILED, could not read: controller status");
         },
         {"controller Q510x (slot 2): unknown -> unchanged, not flashed (the controller failed, status FAILED, "
          "could not read: firmware version)",
          "cache module FBWC (on Tessel RAID): unknown -> unchanged, not flashed (not checked: controller status "
          "FAILED, could not read: controller status)"}},
        {"a controller that offers no flash, one whose image cannot be read",
         [] {
             // With its revision known and no flash on offer, the controller is shown as "1.00 ->
             // 1.00" rather than "unchanged".
             Controller("1.00");
             Outcome::ControllerOffersNoFlash();
             // Mapping the second controller moves later controller events to it, so the failure
             // below lands on Q520x and leaves Q510x alone. Its empty unique id is dropped from
             // the label, and with no revisions reported both sides of the arrow read "unknown".
             Outcome::ControllerMapped("Q520x", "4", "");
             Outcome::ControllerFailed("its image could not be read");
         },
         {"controller Q510x (slot 3, AC:7): 1.00 -> 1.00, not flashed (the controller offers no firmware flash)",
          "controller Q520x (slot 4): unknown -> unknown, failed (its image could not be read)"}},
        {"a discovery that could not read an adapter", [] { Outcome::AdapterNotFullyRead("\\\\.\\Scsi1:", "SMP"); },
         {"adapter \\\\.\\Scsi1: (discovery): unknown -> unchanged, not fully read (could not read: SMP)"}},
        {"two processors of a product in one box",
         [] {
             // Both processors sit at port 1E, box 1, so each label needs its unique id, the first
             // one's included. No operation answers here: ProductUpdated by itself is enough to
             // mark chosen processors as updated.
             Chosen("AC:1,S:20", "SEP-PRODUCT-06", "1E", "1", "1.30");
             Chosen("AC:1,S:21", "SEP-PRODUCT-06", "1E", "1", "1.30");
             Outcome::ProductUpdated("SEP-PRODUCT-06");
         },
         {"processor SEP-PRODUCT-06 (port 1E, box 1, AC:1,S:20): 1.30 -> 2.00, updated",
          "processor SEP-PRODUCT-06 (port 1E, box 1, AC:1,S:21): 1.30 -> 2.00, updated"}},
        // An end speaks of one controller's flash: a failure on the second
        // with no processor chosen still has its line, and the first one's
        // processors are not taken into it.
        {"flashed on one controller, failed before choosing on the next",
         [] {
             TwoChosen();
             SepAnswered(true);
             Outcome::ProductUpdated(kProduct);
             // The first end already decided both processors, so this failure finds none open. It
             // gets the line for every processor of the product, and the two updated lines stay as
             // they are.
             Outcome::ProductFailed(kProduct, "SEP-PRODUCT-01 to 2.00");
         },
         {p1 + "1.40 -> 2.00, updated", p2 + "1.40 -> 2.00, updated",
          "processor SEP-PRODUCT-01 (every processor of the product): unknown -> unchanged, failed (Failed "
          "Updating: SEP-PRODUCT-01 to 2.00)"}},
        {"chosen and not flashed, then another controller's update",
         [] {
             TwoChosen();
             // Decides the first two before the next ones are chosen. Otherwise the success
             // reported below would count them as updated as well.
             Outcome::ProductNothingFlashed(kProduct);
             Chosen("AC:2,S:1", kProduct, "2E", "1", "1.40");
             SepAnswered(true);
             Outcome::ProductUpdated(kProduct);
         },
         {p1 + "1.40 -> unchanged, not flashed", p2 + "1.40 -> unchanged, not flashed",
          "processor SEP-PRODUCT-01 (port 2E, box 1): 1.40 -> 2.00, updated"}},
        {"waiting for the next power-on on the first controller only",
         [] {
             TwoChosen();
             SepAnswered(true);
             // Marks only the processors chosen up to now. The one chosen at port 2E afterwards
             // has the same product but prints without "active after reboot", so the mark must not
             // be kept for the product as a whole.
             Outcome::ProductWaitsForPowerOn(kProduct);
             Outcome::ProductUpdated(kProduct);
             Chosen("AC:2,S:1", kProduct, "2E", "1", "1.40");
             SepAnswered(true);
             Outcome::ProductUpdated(kProduct);
         },
         {p1 + "1.40 -> 2.00, updated - active after reboot", p2 + "1.40 -> 2.00, updated - active after reboot",
          "processor SEP-PRODUCT-01 (port 2E, box 1): 1.40 -> 2.00, updated"}},
        {"flashed, the discovery incomplete",
         [] { TwoChosen(); SepAnswered(true); Outcome::ProductFlashedDiscoveryIncomplete(kProduct); },
         {p1 + "1.40 -> 2.00, updated (the discovery was incomplete)",
          p2 + "1.40 -> 2.00, updated (the discovery was incomplete)"}},
        {"a newer processor brought down",
         [] {
             // Both start above the target 2.00. The 10.00 of the second would sort below it as
             // text and would then be printed as updated.
             Chosen("AC:1,S:18", kProduct, "1E", "2", "2.50");
             Chosen("AC:1,S:19", kProduct, "1I", "3", "10.00");
             SepAnswered(true);
             Outcome::ProductUpdated(kProduct);
         },
         {p1 + "2.50 -> 2.00, downgraded", p2 + "10.00 -> 2.00, downgraded"}},
        // Named by each path it is found through: listed once.
        {"below its product's minimum revision",
         [] {
             // The first two calls carry the same unique id, AC:1,S:16, through ports 1E and 2E.
             // One line is kept, with the port told first; the third has another id and gets its
             // own line.
             Outcome::ProcessorBelowMinimum("SEP-PRODUCT-02", "1E", "1", "1.10", "AC:1,S:16", "1.20");
             Outcome::ProcessorBelowMinimum("SEP-PRODUCT-02", "2E", "1", "1.10", "AC:1,S:16", "1.20");
             Outcome::ProcessorBelowMinimum("SEP-PRODUCT-02", "0", "1", "0.90", "HBA:5,S:1", "1.20");
         },
         {"processor SEP-PRODUCT-02 (port 1E, box 1): 1.10 -> unchanged, not flashed (below its product's minimum "
          "revision 1.20: it needs an intermediate image first)",
          "processor SEP-PRODUCT-02 (port 0, box 1): 0.90 -> unchanged, not flashed (below its product's minimum "
          "revision 1.20: it needs an intermediate image first)"}},
        // A revision with no digit reads as 0: it is said to be unreadable,
        // not below the minimum; one with a digit reads as a version.
        {"a revision that is no version",
         [] {
             Outcome::ProcessorBelowMinimum("SEP-PRODUCT-02", "1E", "1", "X.YZ", "AC:1,S:16", "1.00");
             // The letter in front does not make it unreadable: it counts as 0.5, which is below
             // 1.00, so this line gives the minimum as its reason.
             Outcome::ProcessorBelowMinimum("SEP-PRODUCT-02", "2E", "1", "v0.5", "AC:1,S:17", "1.00");
         },
         {"processor SEP-PRODUCT-02 (port 1E, box 1): X.YZ -> unchanged, not flashed (its revision \"X.YZ\" "
          "cannot be read as a version)",
          "processor SEP-PRODUCT-02 (port 2E, box 1): v0.5 -> unchanged, not flashed (below its product's minimum "
          "revision 1.00: it needs an intermediate image first)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole lists are compared, so an extra line, a missing one or a changed order fails the
        // case, not just a wrong text.
        EXPECT_EQ(Play(c.script).lines, c.lines);
    }
}

// A processor whose product's flash failed may still have changed: when its
// image reached it (its flash reported success and the re-read then could
// not read it, did not find it or found another revision; or the run had
// stopped waiting for the flash), or when the operation was requested and
// never answered, or when the operation sent its whole image and then its
// activation failed. A download the operation names failed, or an operation
// stopped before it was requested, sent it no whole image.
TEST(RunRecords, AProcessorItsImageReachedMayHaveChanged) {
    // The three helpers are captured by reference in the scripts below. That works because the
    // scripts are played inside this test, while the helpers still exist.
    const auto failed = [] { Outcome::ProductFailed(kProduct, "SEP-PRODUCT-01 to 2.00"); };
    // S:18 is chosen first in each script, which makes its line the first one and lets the check
    // below look at lines[0].
    const auto chosen = [] { Chosen("AC:1,S:18", kProduct, "1E", "2", "1.40"); };
    const auto flashError = [] { SepAnswered(false, {Element("AC:1,S:18", "device flash error")}); };
    const struct {
        const char* name;
        std::function<void()> script;
        std::string line; // the first processor's
        // Counted over all records of the run, not only the processor whose line is checked, so a
        // row with two processors can owe its count to the second.
        int changed;
    } cases[] = {
        {"its download failed",
         [&] { chosen(); Outcome::ProcessorFlashRequested(); SepAnswered(false, {Element("AC:1,S:18", "communication error")}); failed(); },
         "1.40 -> 2.00, failed (communication error)", 0},
        {"its whole image sent, its activation failed",
         [&] {
             chosen();
             Outcome::ProcessorFlashRequested();
             SepAnswered(false, {Element("AC:1,S:18", "communication error")});
             // Follows the answer that named S:18 failed. It keeps the reported cause but puts in
             // front that the image was sent whole, and the count goes from 0 in the row above to
             // 1.
             Outcome::ProcessorActivationFailed("AC:1,S:18");
             failed();
         },
         "1.40 -> 2.00, failed (its image was sent whole; the activation failed: communication error)", 1},
        {"its download failed, another's activation",
         [&] {
             chosen();
             Chosen("AC:1,S:19", kProduct, "1I", "3", "1.40");
             Outcome::ProcessorFlashRequested();
             SepAnswered(false, {Element("AC:1,S:18", "communication error"), Element("AC:1,S:19", "failure")});
             // Concerns S:19 only. The line checked is that of S:18, whose download failed and
             // which does not count, so the expected 1 comes from S:19.
             Outcome::ProcessorActivationFailed("AC:1,S:19");
             failed();
         },
         "1.40 -> 2.00, failed (communication error)", 1},
        {"its product's operation failed naming no processor",
         [&] { chosen(); SepAnswered(false, {Element("", "")}); failed(); },
         "1.40 -> 2.00, failed (its product's flash failed)", 0},
        {"not read back",
         [&] { chosen(); Outcome::ProcessorFlashRequested(); Outcome::ProcessorNotReadBack("AC:1,S:18"); flashError(); failed(); },
         "1.40 -> 2.00, failed (device flash error, could not be read back after the flash)", 1},
        {"not found again",
         [&] { chosen(); Outcome::ProcessorFlashRequested(); Outcome::ProcessorReadBack("AC:1,S:18", ""); flashError(); failed(); },
         "1.40 -> 2.00, failed (device flash error, not found again after the flash)", 1},
        {"found at another revision",
         [&] {
             chosen();
             Outcome::ProcessorFlashRequested();
             // Neither the old 1.40 nor the target 2.00: the line shows the 1.45 that was read,
             // and the processor counts as changed.
             Outcome::ProcessorReadBack("AC:1,S:18", "1.45");
             SepAnswered(false, {Element("AC:1,S:18", "device flash error", "runs 1.45 after the flash")});
             failed();
         },
         "1.40 -> 1.45, failed (device flash error: runs 1.45 after the flash)", 1},
        {"requested and never answered", [&] { chosen(); Outcome::ProcessorFlashRequested(); failed(); },
         "1.40 -> 2.00, failed (its flash ended before it reported: what it runs is not known)", 1},
        {"out of time, then reported success",
         [&] { chosen(); Outcome::ProcessorFlashRequested(); Outcome::ProductForced(kProduct); SepAnswered(true); failed(); },
         "1.40 -> 2.00, failed (out of time: the run stopped waiting; the flash operation then reported success)", 1},
        {"out of time, then only another named failed",
         [&] {
             chosen();
             Chosen("AC:1,S:19", kProduct, "1I", "3", "1.40");
             Outcome::ProcessorFlashRequested();
             Outcome::ProductForced(kProduct);
             // The operation names only S:19, so for S:18 it in effect reports success. As the run
             // had stopped waiting, S:18 is failed all the same but may run the new image and
             // counts; S:19, whose download failed, does not.
             SepAnswered(false, {Element("AC:1,S:19", "communication error")});
             failed();
         },
         "1.40 -> 2.00, failed (out of time: the run stopped waiting; the flash operation then reported success)", 1},
        {"out of time, and never answered",
         [&] { chosen(); Outcome::ProcessorFlashRequested(); Outcome::ProductForced(kProduct); failed(); },
         "1.40 -> 2.00, failed (out of time: the run stopped waiting; its flash ended before it reported: what it "
         "runs is not known)",
         1},
        {"out of time before the flash was requested", [&] { chosen(); Outcome::ProductForced(kProduct); failed(); },
         "1.40 -> 2.00, failed (out of time, the flash was stopped)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Played played = Play(c.script);
        // Ends the test here when a script left no lines, since the next check would index an
        // empty vector.
        ASSERT_FALSE(played.lines.empty());
        EXPECT_EQ(played.lines[0], p1 + c.line);
        EXPECT_EQ(played.changed, c.changed) << played.lines[0];
    }
}

// A flash requested whose end the run did not see (no answer of its
// operation: the operation, or the whole run, ended by an exception) may
// have sent the image, on every road: failed with that cause and possibly
// changed, whatever is said after of an interrupt. One the stop left before
// its flash was requested, or whose operation answered, keeps its outcome.
TEST(RunRecords, AFlashRequestedWithNoEndSeenMayHaveChanged) {
    const std::string notKnown = "failed (its flash ended before it reported: what it runs is not known)";
    const std::string theController = "controller Q510x (slot 3, AC:7): 1.00 -> ";
    const std::string theCache = "cache module FBWC (on controller Q510x, slot 3, AC:7): 3.00 -> 5.00, ";
    // Names both processors as left, with the same ids TwoChosen uses, so that the events meet the
    // existing records instead of opening new ones.
    const auto leftBoth = [] {
        Left(kProduct, "1E", "2", "1.40", "AC:1,S:18");
        Left(kProduct, "1I", "3", "1.40", "AC:1,S:19");
    };
    // The same cause has to come out whichever way the missing end is noticed: a processor named
    // by the interrupt, its product named, or simply the end of the run, which Play adds after the
    // script.
    const struct {
        const char* name;
        std::function<void()> script;
        std::vector<std::string> lines;
        int changed;
    } cases[] = {
        {"processors: requested, then named left by the interrupt",
         [&] { TwoChosen(); Outcome::ProcessorFlashRequested(); leftBoth(); Outcome::ProductLeftByInterrupt(kProduct); },
         {p1 + "1.40 -> 2.00, " + notKnown, p2 + "1.40 -> 2.00, " + notKnown}, 2},
        {"processors: requested, then their product left by the interrupt",
         [&] { TwoChosen(); Outcome::ProcessorFlashRequested(); Outcome::ProductLeftByInterrupt(kProduct); },
         {p1 + "1.40 -> 2.00, " + notKnown, p2 + "1.40 -> 2.00, " + notKnown}, 2},
        {"processors: requested, and the run ends", [&] { TwoChosen(); Outcome::ProcessorFlashRequested(); },
         {p1 + "1.40 -> 2.00, " + notKnown, p2 + "1.40 -> 2.00, " + notKnown}, 2},
        {"processors: left by the interrupt before their flash was requested",
         [&] { TwoChosen(); leftBoth(); Outcome::ProductLeftByInterrupt(kProduct); },
         {p1 + "1.40 -> unchanged, not flashed (run interrupted)", p2 + "1.40 -> unchanged, not flashed (run interrupted)"},
         0},
        {"controller: requested, and the run ends", [] { Controller("1.00"); Outcome::ControllerFlashRequested(); },
         {theController + "2.00, " + notKnown}, 1},
        {"controller: answered",
         [] { Controller("1.00"); Outcome::ControllerFlashRequested(); Outcome::OperationAnswered("array flash", true, {}); },
         {theController + "2.00, updated - active after reboot"}, 1},
        {"controller: left by the interrupt before its request",
         [] { Controller("1.00"); Outcome::ProductLeftByInterrupt("Q510x"); },
         {theController + "unchanged, not flashed (run interrupted)"}, 0},
        {"cache module: requested, and the run ends",
         [] {
             // The controller's flash is requested and answered before the cache module's begins,
             // so only the latter is left open at the end. The expected 2 is the updated
             // controller plus the cache module that may have changed.
             Controller("1.00");
             Outcome::ControllerFlashRequested();
             Outcome::OperationAnswered("array flash", true, {});
             Outcome::CacheModuleCheckBegins("5.00");
             Outcome::CacheModuleRevision("3.00");
             Outcome::CacheModuleFlashRequested();
         },
         {theController + "2.00, updated - active after reboot", theCache + notKnown}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Played played = Play(c.script);
        // The count is checked beside the lines because "failed" in a line does not tell whether
        // the device may run something new.
        EXPECT_EQ(played.lines, c.lines);
        EXPECT_EQ(played.changed, c.changed);
    }
}

// A controller's firmware and its cache module run theirs after a reboot,
// a processor only when its product's image waits for the next power-on.
TEST(RunRecords, WhatARebootActivates) {
    // Five devices: a processor waiting for power-on, one below its minimum, one updated at once,
    // a controller and its cache module. Three need the reboot: the waiting processor, the
    // controller and the cache module. Four changed, as the one updated at once joins those three.
    const Played played = Play([] {
        Chosen("AC:1,S:18", kProduct, "1E", "2", "1.40");
        Outcome::ProcessorBelowMinimum("SEP-PRODUCT-02", "1E", "1", "1.10", "AC:1,S:16", "1.20");
        SepAnswered(true);
        // Told for the first product only. The SEP-PRODUCT-20 processor below is updated without
        // it and so stays out of the reboot count.
        Outcome::ProductWaitsForPowerOn(kProduct);
        Outcome::ProductUpdated(kProduct);
        Chosen("AC:1,S:40", "SEP-PRODUCT-20", "0", "3", "1.30");
        SepAnswered(true);
        Outcome::ProductUpdated("SEP-PRODUCT-20");
        Controller("1.00");
        Outcome::ControllerFlashRequested();
        Outcome::OperationAnswered("array flash", true, {});
        Outcome::CacheModuleCheckBegins("5.00");
        // Requested without its old revision having been told, which does not keep the cache
        // module from counting as updated and as waiting for the reboot.
        Outcome::CacheModuleFlashRequested();
        Outcome::OperationAnswered("FBWC PIC flash", true, {});
    });
    EXPECT_EQ(played.lines.size(), 5u);
    EXPECT_EQ(played.afterReboot, 3);
    EXPECT_EQ(played.changed, 4); // the one below its minimum is not
}

// ------------------------------------------------------------ the channel

TEST(DeviceOutcomeRecord, ARecordLineReadsBackAsItWasAndNoOtherVersion) {
    // Gives the fields values that differ from an empty record where a loss would matter, so that
    // a member dropped in writing or reading shows up in the comparisons below.
    Record record;
    record.id = 7;
    record.kind = Outcome::Kind::CacheModule;
    record.product = "FBWC";
    record.owner = "controller Q510x, slot 3";
    record.before = "3.00";
    record.target = "5.00";
    record.after = "5.00";
    record.stage = Stage::Requested;
    // Quotes, a tab and a line break each need escaping. Left raw, the line break would split the
    // record in two for a reader that works line by line.
    record.cause = "a \"quoted\"\tcause\nover lines";
    record.rebootRequired = true;
    const std::string line = Outcome::RecordLine(record);
    // A record is told from ordinary output by its first character and ends with a line break.
    // Both are asserted rather than expected, because the rest of the test edits this line.
    ASSERT_EQ(line.front(), Outcome::kRecordMark);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1); // one line, whatever its texts hold
    Record read;
    ASSERT_TRUE(Outcome::ReadRecordLine(line, read));
    // Comparing the printed lines covers the fields a person sees in one step. The id and the
    // stage are then checked on their own, as are the exact cause with its control characters and
    // the reboot mark.
    EXPECT_EQ(Outcome::DeviceLine(read, {read}), Outcome::DeviceLine(record, {record}));
    EXPECT_EQ(read.id, 7u);
    EXPECT_EQ(read.stage, Stage::Requested);
    EXPECT_EQ(read.cause, record.cause);
    EXPECT_TRUE(read.rebootRequired);

    std::string other = line;
    // Swaps version 1 for 2 and leaves the rest alone, so the version is the only reason to refuse
    // the line. If the member were written in another form, find would fail and replace would
    // throw instead of letting the test pass by mistake.
    other.replace(other.find("\"v\":1"), 5, "\"v\":2");
    EXPECT_FALSE(Outcome::ReadRecordLine(other, read));
    EXPECT_FALSE(Outcome::ReadRecordLine(line.substr(0, line.size() / 2), read)); // cut
    // Well formed and of the right version but of another type, so the reader has to look at the
    // type before it takes a line for a record.
    EXPECT_FALSE(Outcome::ReadRecordLine("\x1e{\"v\":1,\"type\":\"lost\"}\n", read));
    // An ordinary text line of the run, with neither mark nor object, must be turned away as well.
    EXPECT_FALSE(Outcome::ReadRecordLine("Updated: SEP-PRODUCT-01 to 2.00\n", read));
    // Flat objects only, each member once and of its kind, nothing after.
    std::string nested = line;
    // Gives "cause" an object and hands its old text to a new member "x". The line is still
    // well-formed JSON, so it is not refused merely for broken syntax.
    nested.replace(nested.find("\"cause\":"), 8, "\"cause\":{\"a\":1},\"x\":");
    EXPECT_FALSE(Outcome::ReadRecordLine(nested, read));
    std::string twice = line;
    // Adds a second "id" just before the closing brace. Accepting it would leave open whether the
    // record is number 7 or 8.
    twice.insert(twice.rfind('}'), ",\"id\":8");
    EXPECT_FALSE(Outcome::ReadRecordLine(twice, read));
    std::string after = line;
    // Puts a second, empty object between the record and its line break: the reader must check
    // that nothing follows the first object.
    after.insert(after.rfind('}') + 1, "{}");
    EXPECT_FALSE(Outcome::ReadRecordLine(after, read));
    std::string kind = line;
    // Turns the true into the text "1". The reader must not convert between kinds, even where the
    // meaning could be guessed.
    kind.replace(kind.find("\"reboot_required\":true"), 22, "\"reboot_required\":\"1\"");
    EXPECT_FALSE(Outcome::ReadRecordLine(kind, read));

    Outcome::RunNote note;
    // A note about the run as a whole, made of a refusal word and a cause. Here the cause is
    // empty, which must not keep the note from being read.
    ASSERT_TRUE(Outcome::ReadRunNoteLine(Outcome::RunNoteLine({"machine-held", ""}), note));
    EXPECT_EQ(note.refusal, "machine-held");
    // The cause as the component said it, escapes and all; a note without
    // one reads with none.
    const std::string cause = "cannot lock this machine (/run/lock/\"a\\b\".lock): Read-only file system";
    // The cause holds quotes and a backslash, which must come back exactly as they went in.
    ASSERT_TRUE(Outcome::ReadRunNoteLine(Outcome::RunNoteLine({"lock-failed", cause}), note));
    EXPECT_EQ(note.refusal, "lock-failed");
    EXPECT_EQ(note.cause, cause);
    // Written by hand without a leading mark, a line break or a cause. The same note still holds
    // the long cause from the read before, so the empty cause expected below also shows that
    // reading clears old values.
    ASSERT_TRUE(Outcome::ReadRunNoteLine("{\"v\":1,\"type\":\"run\",\"refusal\":\"machine-held\"}", note));
    EXPECT_EQ(note.refusal, "machine-held");
    EXPECT_EQ(note.cause, "");
    // A valid record line is not a note: each of the two readers accepts only its own type, so a
    // caller can try one after the other on the same line.
    EXPECT_FALSE(Outcome::ReadRunNoteLine(line, note));
}

} // namespace
