// Firmware downloads against simulated SEPs and drives: chunk offsets and
// lengths as the device received them, the retry loop on the virtual clock,
// the write-buffer lock across threads, refusals that send nothing, and the
// revision a device reports once its download is complete.
#include "sysmod/commands/firmware_downloads.h"

#include "core/constants/attribute_values.h"
#include "foundation/thread.h"
#include "foundation/time.h"
#include "platform/threads/clock.h"
#include "platform/sim/firmware/firmware_image.h"
#include "platform/sim/drive/sata_drive.h"
#include "sysmod/commands/enclosure_commands.h"
#include "sysmod/commands/scsi_commands.h"
#include "sysmod/passthrough.h"
#include "tests/sysmod/commands/command_test_support.h"
#include "tests/sysmod/trace_log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Interface::SysMod;
using namespace CommandTests;
using Platform::BYTE;
using Platform::DWORD;
using Platform::Sim::Sense;
using Platform::Sim::SenseFormat;

namespace {

// The product is cut to eight bits, so the bytes run 3, 10, 17 and so on, and i = 37 gives 262,
// stored as 6. As 7 is odd, all 256 values occur before the pattern repeats. The data is the same
// on each run, which keeps lengths and checksums reproducible.
Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return bytes;
}

// A valid image of exactly `size` bytes installing `revision`.
Bytes ImageOfSize(const std::string& revision, size_t size) {
    // The payload is 16 bytes short of the wanted size because the builder adds that much itself:
    // 10000 asks for 9984 bytes of pattern. `size` must be at least 16, since the unsigned
    // subtraction would otherwise wrap to a huge allocation.
    return Platform::Sim::BuildFirmwareImage(revision, Pattern(size - 16));
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// One WRITE BUFFER as the device received it. `mode` is the whole of CDB byte 1, and `tick` is a
// reading of the virtual clock, so differences between ticks can be compared exactly.
struct Chunk {
    uint8_t mode;
    uint32_t offset;
    uint32_t length;
    uint64_t tick;
};

// Fixture for the download tests. They send a command, then judge it from the device's side:
// WriteBuffers rebuilds the chunks from the request log, and Revision asks the device what it is
// running now.
class Downloads : public SimulatedPort {
protected:
    // The chunks are read back from the request log: every request of a
    // download (thousands when a retry runs out), each with its whole data.
    void SetUp() override {
        // The base set-up has to come first, as the next line already uses `machine`.
        SimulatedPort::SetUp();
        machine->SetRequestLogLimits(Platform::Sim::kKeepAll, Platform::Sim::kKeepAll);
    }

    // The WRITE BUFFERs received: mode, offset, length (from the CDB) and tick.
    std::vector<Chunk> WriteBuffers() const {
        std::vector<Chunk> chunks;
        for (const LoggedRequest& request : ScsiRequests()) {
            // The emptiness test guards the read of byte 0. Opcode 0x3B is WRITE BUFFER, so the
            // INQUIRY that Revision sends and the ATA pass-through requests are left out of the
            // chunk list.
            if (!request.cdb.empty() && request.cdb[0] == 0x3B) {
                // An EXPECT rather than an ASSERT: gtest's fatal assertions return without a value
                // and cannot be used in a function that returns a vector.
                EXPECT_EQ(request.cdb.size(), 10u);
                // Offset and length are three-byte big-endian fields at CDB bytes 3-5 and 6-8. An
                // offset of 4096 travels as 00 10 00.
                chunks.push_back(Chunk{request.cdb[1], CdbBE24(request.cdb, 3),
                                       CdbBE24(request.cdb, 6), request.tick});
                // The length the CDB announces must equal the number of data bytes that arrived
                // with it; the offsets and lengths checked by the tests would otherwise say
                // nothing about the data.
                EXPECT_EQ(CdbBE24(request.cdb, 6), request.dataOut.size());
            }
        }
        return chunks;
    }

    // Reads the revision by a fresh INQUIRY through its own device object, so it shows what the
    // device reports now and not something held over from the download. It adds a request to the
    // log, which matters to a test that counts ScsiRequests directly.
    std::string Revision(const std::string& node) {
        ConcreteSCSIDevice device(node);
        // ReportStandardInquiry transfers 95 bytes, so the buffer must hold at least that many.
        // Zeroing it makes a failed INQUIRY return four zero characters instead of stack contents.
        BYTE inquiry[95] = {};
        ReportStandardInquiry command(inquiry);
        EXPECT_TRUE(ScsiCommand::Send(command, device));
        // The product revision fills bytes 32-35 of standard INQUIRY data with no terminator,
        // hence the explicit length of 4.
        return std::string(reinterpret_cast<char*>(inquiry + 32), 4);
    }
};

// --- Chunking ----------------------------------------------------------------

TEST_F(Downloads, DriveChunksInModeSeven) {
    // 10000 bytes split into 4096 + 4096 + 1808, so the last chunk carries the remainder. 8192 is
    // an exact multiple and must end after two chunks, without an empty third one.
    struct Case {
        size_t imageSize;
        std::vector<uint32_t> offsets;
        std::vector<uint32_t> lengths;
    } cases[] = {{10000, {0, 4096, 8192}, {4096, 4096, 1808}}, {8192, {0, 4096}, {4096, 4096}}};
    for (const Case& c : cases) {
        // The log outlives a pass of the loop, so without this the second case would also count
        // the three chunks of the first.
        machine->ClearRequestLog();
        // A new device for each case starts from its original revision; one reused from the first
        // pass would already report 2.00 and the last check would prove nothing.
        auto disk = MakeSep();
        std::string node = Attach(1, disk);
        Bytes image = ImageOfSize("2.00", c.imageSize);
        ConcreteSCSIDevice device(node);
        FlashPhysicalDriveFirmware command(7, image.data(), static_cast<DWORD>(image.size()), 4096,
                                           0);
        EXPECT_TRUE(ScsiCommand::Send(command, device));
        std::vector<Chunk> chunks = WriteBuffers();
        // Fatal on purpose: the loop below indexes the expected offsets and lengths by the
        // position of each received chunk.
        ASSERT_EQ(c.offsets.size(), chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(7, chunks[i].mode);
            EXPECT_EQ(c.offsets[i], chunks[i].offset);
            EXPECT_EQ(c.lengths[i], chunks[i].length);
        }
        // Mode 7 activates without a separate command, so the revision changes only if the chunks
        // added up to a complete, valid image.
        EXPECT_EQ("2.00", disk->Firmware().Revision());
    }
}

TEST_F(Downloads, SesRawChunksPauseAfterEachFullChunk) {
    auto sep = MakeSep();
    std::string node = Attach(5, sep);
    Bytes image = ImageOfSize("2.00", 10000);
    ConcreteSCSIDevice device(node);
    // The arguments after the image are its length, the chunk size and the buffer id. The id of 2
    // is looked for in CDB byte 2 below.
    FlashSESFirmware command(14, image.data(), static_cast<DWORD>(image.size()), 4096, 2);
    ASSERT_TRUE(ScsiCommand::Send(command, device));
    // Taken as soon as Send returns and before anything else is sent, so that comparing it with
    // the last chunk's tick shows whether time passed after that chunk.
    uint64_t before = Platform::TickMilliseconds();
    std::vector<Chunk> chunks = WriteBuffers();
    ASSERT_EQ(3u, chunks.size());
    EXPECT_EQ(14, chunks[0].mode);
    EXPECT_EQ(2, ScsiRequests()[0].cdb[2]); // the buffer id
    // The clock is virtual, so the pause can be tested for exactly 50 milliseconds rather than for
    // a range.
    EXPECT_EQ(50u, chunks[1].tick - chunks[0].tick);
    EXPECT_EQ(50u, chunks[2].tick - chunks[1].tick);
    // No pause after the last, partial chunk.
    EXPECT_EQ(before, chunks[2].tick);
    // Mode 14 defers: the SEP runs the old firmware until an activation.
    EXPECT_EQ("1.00", Revision(node));
    // Activation is a WRITE BUFFER of its own, with mode 15 and no data. It is sent after the
    // chunks were collected and so does not disturb the count of three.
    FlashSESFirmware activate(15, nullptr, 0, 0, 0);
    ASSERT_TRUE(ScsiCommand::Send(activate, device));
    EXPECT_EQ("2.00", Revision(node));
}

TEST_F(Downloads, AtaMicrocodeChunksCountAndOffsetInBlocks) {
    auto drive = std::make_shared<Platform::Sim::SataDrive>();
    std::string node = Attach(2, drive);
    // Two chunks of 65536 bytes. In 512-byte blocks each one is 128, or 0x80, and the second
    // starts at block 0x80.
    Bytes image = ImageOfSize("3.00", 131072);
    ConcreteSCSIDevice device(node);
    FlashATAPhysicalDriveFirmware command(3, image.data(), static_cast<DWORD>(image.size()), 65536);
    ASSERT_TRUE(ScsiCommand::Send(command, device));
    std::vector<LoggedRequest> requests = ScsiRequests();
    // This looks at the whole log, not just at downloads, so it also shows that the command sends
    // nothing besides its two chunks.
    ASSERT_EQ(2u, requests.size());
    for (size_t i = 0; i < 2; ++i) {
        const Bytes& cdb = requests[i].cdb;
        ASSERT_EQ(16u, cdb.size());
        // 0x85 is ATA PASS-THROUGH (16). 0x0A selects PIO data-out, 0x06 says that the transfer
        // length is in the count field and is given in blocks, and the fifth byte carries the
        // download mode, 3, as the ATA feature.
        EXPECT_EQ((Bytes{0x85, 0x0A, 0x06, 0x00, 0x03}), Bytes(cdb.begin(), cdb.begin() + 5));
        EXPECT_EQ(0x80, cdb[6]);                  // CL
        EXPECT_EQ(0x00, cdb[8]);                  // CH
        // The block offset is 0 for the first chunk and 65536 / 512 = 0x80 for the second. An
        // offset in bytes would not pass here.
        EXPECT_EQ(i == 0 ? 0x00 : 0x80, cdb[10]); // OL
        EXPECT_EQ(0x00, cdb[12]);                 // OH
        // 0x92 is the ATA command DOWNLOAD MICROCODE.
        EXPECT_EQ(0x92, cdb[14]);
        EXPECT_EQ(65536u, requests[i].dataOut.size());
    }
    // The drive installed it: IDENTIFY reports the revision in words 23-26.
    EXPECT_EQ(1u, drive->Ata().Firmware().Activations());
    EXPECT_EQ("3.00", drive->Ata().Firmware().Revision());
}

TEST_F(Downloads, AtaDeferredMicrocodeNeedsActivation) {
    auto drive = std::make_shared<Platform::Sim::SataDrive>();
    std::string node = Attach(2, drive);
    Bytes image = ImageOfSize("3.10", 4096);
    ConcreteSCSIDevice device(node);
    FlashATAPhysicalDriveFirmware download(14, image.data(), 4096, 2048);
    ASSERT_TRUE(ScsiCommand::Send(download, device));
    // The whole image has arrived by now, in chunks of 2048, yet mode 14 only stores it. The
    // activation count stays at zero until mode 15 is sent.
    EXPECT_EQ(0u, drive->Ata().Firmware().Activations());
    // Null data, zero length and zero chunk size are accepted with mode 15, because activation
    // transfers no image.
    FlashATAPhysicalDriveFirmware activate(15, nullptr, 0, 0);
    ASSERT_TRUE(ScsiCommand::Send(activate, device));
    EXPECT_EQ("3.10", drive->Ata().Firmware().Revision());
}

// S-record text of about `characters` characters (records of 80 with CR LF).
std::string SRecordText(const std::string& revision, size_t characters) {
    // A record of 80 characters carries 32 data bytes, and one record's worth is left out of the
    // image. For 30000 characters that is 375 records and an image of 374 * 32 = 11968 bytes.
    // `characters` must be at least 160: with a single record the image size would be 0 and
    // ImageOfSize would wrap.
    size_t records = characters / 80;
    return Platform::Sim::BuildSRecordText(ImageOfSize(revision, records * 32 - 32), 32);
}

TEST_F(Downloads, SRecordChunksCloseAtRecordBoundaries) {
    // The second pass puts a line break before the first record. It is not sent, but offsets still
    // count from the start of the text, so the first chunk is expected at offset 2.
    for (const char* lead : {"", "\r\n"}) {
        machine->ClearRequestLog();
        auto sep = MakeSep();
        std::string node = Attach(5, sep);
        std::string text = lead + SRecordText("2.50", 30000);
        ASSERT_GE(text.size(), 29000u);
        ConcreteSCSIDevice device(node);
        // 0x10E is mode 14 with 0x100 added to mark S-record text, and the device sees just the
        // 14. The chunk size of 4096 does not shape these chunks: about 30000 characters go out in
        // three pieces, measured below against SRECORD_CHUNK_CHARACTERS.
        FlashSESFirmware command(0x10E, reinterpret_cast<const BYTE*>(text.data()),
                                 static_cast<DWORD>(text.size()), 4096, 0);
        ASSERT_TRUE(ScsiCommand::Send(command, device)) << lead;
        std::vector<Chunk> chunks = WriteBuffers();
        ASSERT_EQ(3u, chunks.size());
        uint32_t expected = static_cast<uint32_t>(std::strlen(lead));
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(14, chunks[i].mode);
            // `expected` is the end of the previous chunk, so the chunks must follow one another
            // without a gap or an overlap.
            EXPECT_EQ(expected, chunks[i].offset);
            // Every chunk ends where a record ends (after its line break) and
            // the next one starts with "S".
            uint32_t end = chunks[i].offset + chunks[i].length;
            EXPECT_EQ('\n', text[end - 1]);
            if (i + 1 < chunks.size()) {
                // A chunk grows until it reaches the threshold and then runs on to the end of the
                // record it is in, which adds fewer than 80 characters. The last chunk is exempt
                // because it holds whatever is left.
                EXPECT_GE(chunks[i].length, SRECORD_CHUNK_CHARACTERS);
                EXPECT_LT(chunks[i].length, SRECORD_CHUNK_CHARACTERS + 80);
                EXPECT_EQ('S', text[end]);
            }
            expected = end;
        }
        // Together with the contiguity check, this shows that no character after the leading line
        // break was dropped.
        EXPECT_EQ(text.size(), expected);
        // No pause between S-record chunks.
        EXPECT_EQ(chunks[0].tick, chunks[2].tick);
        // Deferred: activation installs it.
        FlashSESFirmware activate(15, nullptr, 0, 0, 0);
        ASSERT_TRUE(ScsiCommand::Send(activate, device));
        EXPECT_EQ("2.50", Revision(node));
    }
}

// --- Retries -----------------------------------------------------------------

TEST_F(Downloads, UnitAttentionsAreRetriedTenTimes) {
    // `sends` counts the first attempt as well. Ten unit attentions need 1 + 10 sends and the last
    // one succeeds; eleven use up the same 11 sends and fail; three in descriptor format take 4.
    struct Case {
        int unitAttentions;
        SenseFormat format;
        bool success;
        size_t sends;
    } cases[] = {{10, SenseFormat::Fixed, true, 11},
                 {11, SenseFormat::Fixed, false, 11},
                 {3, SenseFormat::Descriptor, true, 4}};
    for (const Case& c : cases) {
        machine->ClearRequestLog();
        auto sep = MakeSep();
        std::string node = Attach(5, sep);
        sep->ScriptUnitAttention(c.unitAttentions, 0x29, 0x00, c.format);
        // 100 bytes of payload make an image of 116, sent whole in mode 5 with chunk size 0. Each
        // WRITE BUFFER in the log is therefore one attempt at the same transfer.
        Bytes image = Platform::Sim::BuildFirmwareImage("2.00", Pattern(100));
        ConcreteSCSIDevice device(node);
        // The capture has to exist before Send, since the retry messages are written while the
        // command runs.
        TestSupport::TraceLogCapture log;
        FlashSESFirmware command(5, image.data(), static_cast<DWORD>(image.size()), 0, 0);
        EXPECT_EQ(c.success, ScsiCommand::Send(command, device));
        EXPECT_EQ(c.sends, WriteBuffers().size());
        std::vector<std::string> lines;
        for (const std::string& line : log.Texts(1)) {
            if (line.find("Retrying") != std::string::npos) {
                lines.push_back(line);
            }
        }
        // There is one line per unit attention, not per retry: the failing case logs 11 lines
        // although it makes just 10 retries, as the last unit attention is logged too.
        ASSERT_EQ(static_cast<size_t>(c.unitAttentions), lines.size());
        EXPECT_EQ("Unit Attention 1 Retrying Command", lines.front());
        EXPECT_EQ(c.success ? "2.00" : "1.00", sep->Firmware().Revision());
        if (!c.success) {
            // When the retries run out, the sense of the last attempt stays readable on the
            // command: key 6 is UNIT ATTENTION.
            EXPECT_EQ(6, command.GetSenseKey());
            EXPECT_EQ(0x29, command.GetASC());
        }
    }
}

TEST_F(Downloads, DescriptorSenseAscIsNotTakenForTheSenseKey) {
    // 72 05 26 00: ASC 0x26 sits where fixed sense keeps the key.
    auto sep = MakeSep();
    std::string node = Attach(5, sep);
    // Descriptor sense has the key in byte 1 and the ASC in byte 2, while fixed sense has the key
    // in the low half of byte 2. Read as fixed, 0x26 would give key 6, a unit attention, and the
    // command would be retried.
    sep->ScriptCheckCondition(Sense{SenseFormat::Descriptor, 0x05, 0x26, 0x00});
    Bytes image = Platform::Sim::BuildFirmwareImage("2.00", Pattern(100));
    ConcreteSCSIDevice device(node);
    FlashSESFirmware command(5, image.data(), static_cast<DWORD>(image.size()), 0, 0);
    EXPECT_FALSE(ScsiCommand::Send(command, device));
    // A single send is the proof: key 5 is not a reason to retry, whereas a misread key of 6 would
    // have caused further attempts.
    EXPECT_EQ(1u, WriteBuffers().size());
    EXPECT_EQ(5, command.GetSenseKey());
    EXPECT_EQ(0x26, command.GetASC());
}

TEST_F(Downloads, TaskSetFullIsRetriedTwelveThousandTimesFiftyMillisecondsApart) {
    auto sep = MakeSep();
    std::string node = Attach(5, sep);
    sep->ScriptStatus(Platform::Sim::SCSI_STATUS_TASK_SET_FULL, Platform::Sim::kForever);
    Bytes image = Platform::Sim::BuildFirmwareImage("2.00", Pattern(100));
    ConcreteSCSIDevice device(node);
    uint64_t start = Platform::TickMilliseconds();
    FlashSESFirmware command(5, image.data(), static_cast<DWORD>(image.size()), 0, 0);
    EXPECT_FALSE(ScsiCommand::Send(command, device));
    std::vector<Chunk> chunks = WriteBuffers();
    // The first attempt plus 12000 retries.
    ASSERT_EQ(12001u, chunks.size());
    for (size_t i = 1; i < chunks.size(); ++i) {
        // Fatal so that a wrong interval stops the test at once instead of printing thousands of
        // failures; the index tells which retry was off.
        ASSERT_EQ(50u, chunks[i].tick - chunks[i - 1].tick) << i;
    }
    // 12001 pauses, one more than the gaps between sends: the wait also follows the last refused
    // attempt. That is 600050 milliseconds of virtual time, which the test does not spend in
    // reality.
    EXPECT_EQ(12001u * 50u, Platform::TickMilliseconds() - start);
    EXPECT_EQ(0x28, command.GetSCSIStatus());
}

TEST_F(Downloads, AdditionalStatusIsTheInformationField) {
    // Fixed sense with INFORMATION 0x01020304 in bytes 3-6; descriptor sense
    // with an information descriptor; descriptor sense without one.
    Bytes fixed = {0x70, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x0A, 0, 0, 0, 0, 0x2C, 0x00};
    // The information descriptor starts at byte 8 with type 0x00 and length 0x0A. Its value is
    // eight bytes wide, at bytes 12-19, and the low four, AA BB CC DD, are what the command
    // returns.
    Bytes descriptor = {0x72, 0x05, 0x2C, 0x00, 0, 0, 0,    0x0C, 0x00, 0x0A,
                        0x80, 0x00, 0,    0,    0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
    // The additional length in byte 7 is 0, so no descriptors follow and the status is expected to
    // be 0 while key and ASC are still decoded.
    Bytes bare = {0x72, 0x05, 0x2C, 0x00, 0, 0, 0, 0};
    struct Case {
        Bytes sense;
        DWORD expected;
    } cases[] = {{fixed, 0x01020304u}, {descriptor, 0xAABBCCDDu}, {bare, 0}};
    for (const Case& c : cases) {
        auto sep = MakeSep();
        std::string node = Attach(5, sep);
        Platform::Sim::ScsiReply reply;
        reply.status = Platform::Sim::SCSI_STATUS_CHECK_CONDITION;
        reply.sense = c.sense;
        // The reply is bound to opcode 0x3B, so the raw sense bytes above come back for the WRITE
        // BUFFER exactly as written.
        sep->SetReply(0x3B, Platform::Sim::kNoPage, reply);
        Bytes image = Platform::Sim::BuildFirmwareImage("2.00", Pattern(100));
        ConcreteSCSIDevice device(node);
        FlashSESFirmware command(5, image.data(), static_cast<DWORD>(image.size()), 0, 0);
        EXPECT_FALSE(ScsiCommand::Send(command, device));
        EXPECT_EQ(c.expected, command.GetAdditionalStatus());
        EXPECT_EQ(0x2C, command.GetASC());
    }
}

// --- The write-buffer lock ---------------------------------------------------

// Gives the other thread room to run before every command, so that a chunk
// not held under the lock would let the other SEP's chunks in between.
class InterleavingDevice : public ConcreteSCSIDevice {
public:
    explicit InterleavingDevice(const std::string& node) : ConcreteSCSIDevice(node) {}
    bool ExecuteSCSI(ScsiCommand& command) override {
        // A sleep on the shared virtual schedule ends only once the other
        // thread is blocked too (on the lock, or in its own sleep).
        Common::SleepMilliseconds(1);
        return ConcreteSCSIDevice::ExecuteSCSI(command);
    }
};

// One flash to run on its own thread. `node` and `image` must be set before the thread starts, and
// `result` may be read only after the join, since nothing else synchronises them. The job owns the
// image because the command takes a bare pointer to it.
class FlashJob : public Common::Synchronization::Threadable {
public:
    void operator()() override {
        InterleavingDevice device(node);
        // An image of 8192 bytes in chunks of 1024 gives eight chunks per SEP, and so many points
        // at which the two threads can meet.
        FlashSESFirmware command(14, image.data(), static_cast<DWORD>(image.size()), 1024, 0);
        result = ScsiCommand::Send(command, device);
    }

    std::string node;
    Bytes image;
    bool result = false;
};

TEST_F(Downloads, ParallelSepFlashesKeepEachChunkWithItsRetriesTogether) {
    auto first = MakeSep();
    auto second = MakeSep();
    FlashJob jobs[2];
    jobs[0].node = Attach(5, first);
    jobs[1].node = Attach(6, second);
    // The two images differ in revision, so the checks at the end can tell whether each SEP
    // received its own.
    jobs[0].image = ImageOfSize("2.00", 8192);
    jobs[1].image = ImageOfSize("2.01", 8192);
    // Every fourth command of each SEP is a unit attention, retried at once.
    for (int i = 0; i < 8; ++i) {
        first->ScriptCheckConditionAfter(i == 0 ? 1 : 2,
                                         Sense{SenseFormat::Fixed, 0x06, 0x29, 0x00});
        second->ScriptCheckConditionAfter(i == 0 ? 1 : 2,
                                          Sense{SenseFormat::Fixed, 0x06, 0x29, 0x00});
    }
    Common::Synchronization::ThreadHandle threads[2];
    for (int i = 0; i < 2; ++i) {
        Common::Synchronization::StartThread(threads[i], jobs[i]);
        ASSERT_NE(nullptr, threads[i].Record());
    }
    // Both threads are joined before the results and the log are read; earlier, the jobs could
    // still be writing.
    for (int i = 0; i < 2; ++i) {
        threads[i].Join();
    }
    EXPECT_TRUE(jobs[0].result);
    EXPECT_TRUE(jobs[1].result);
    // A unit attention's retry is the very next WRITE BUFFER on the adapter.
    std::vector<LoggedRequest> requests = ScsiRequests();
    size_t retries = 0;
    // The loop reads the entry after i, so it stops one short of the end. Written as i + 1 <
    // size() it also holds for an empty log, where size() - 1 would wrap.
    for (size_t i = 0; i + 1 < requests.size(); ++i) {
        if (requests[i].scsiStatus == Platform::Sim::SCSI_STATUS_CHECK_CONDITION) {
            ++retries;
            // Both checks are needed. The CDB holds mode, offset and length, but the two SEPs
            // receive the same CDBs, so the target shows whose chunk was repeated.
            EXPECT_EQ(requests[i].target, requests[i + 1].target) << i;
            EXPECT_EQ(requests[i].cdb, requests[i + 1].cdb) << i;
        }
    }
    // Keeps the loop from passing for lack of work: with no unit attention in the log, its checks
    // would not have run at all.
    EXPECT_GT(retries, 4u);
    // Mode 14 stores the image without running it, so the new revision is looked for in the
    // deferred slot.
    EXPECT_EQ("2.00", first->Firmware().DeferredRevision());
    EXPECT_EQ("2.01", second->Firmware().DeferredRevision());
}

// --- Refusals and failures ------------------------------------------------------

TEST_F(Downloads, DownloadsThatWouldSendNothingAreRefused) {
    auto sep = MakeSep();
    std::string node = Attach(5, sep);
    Bytes image = ImageOfSize("2.00", 8192);
    std::string good = SRecordText("2.00", 4000);
    std::string badStart = good;
    // The search starts halfway through the text, and + 1 steps over the line feed to the 'S'
    // itself. The records before it stay intact, so a check of the beginning alone would miss the
    // damage.
    badStart[good.find("\nS", good.size() / 2) + 1] = 'X';  // a record mid-image
    // Six characters are the closing CR LF and the last four characters of the end record.
    std::string cutShort = good.substr(0, good.size() - 6); // the end record cut short
    std::string badCount = good;
    // From the line feed, + 1 is the 'S', + 2 the record type and + 3 the first digit of the byte
    // count.
    badCount[good.find("\nS", good.size() / 2) + 3] = 'G'; // byte count not hex
    ConcreteSCSIDevice device(node);
    std::vector<std::unique_ptr<ScsiCommand>> commands;
    const BYTE* raw = image.data();
    DWORD rawLength = static_cast<DWORD>(image.size());
    // Returns a pointer into the string without copying, so the strings must stay alive and
    // unchanged until the commands have been sent.
    auto text = [](const std::string& t) { return reinterpret_cast<const BYTE*>(t.data()); };
    commands.emplace_back(new FlashSESFirmware(2, raw, rawLength, 4096, 0));
    commands.emplace_back(new FlashSESFirmware(0x10F, raw, rawLength, 4096, 0));
    // Mode 7 needs a chunk size to step through the image, so 0 is refused here, while mode 5
    // accepts 0 and sends the image in one piece.
    commands.emplace_back(new FlashSESFirmware(7, raw, rawLength, 0, 0));
    commands.emplace_back(
        new FlashSESFirmware(0x10E, text(badStart), static_cast<DWORD>(badStart.size()), 0, 0));
    commands.emplace_back(
        new FlashSESFirmware(0x107, text(cutShort), static_cast<DWORD>(cutShort.size()), 0, 0));
    commands.emplace_back(
        new FlashSESFirmware(0x107, text(badCount), static_cast<DWORD>(badCount.size()), 0, 0));
    commands.emplace_back(new FlashPhysicalDriveFirmware(2, raw, rawLength, 4096, 0));
    commands.emplace_back(new FlashPhysicalDriveFirmware(6, raw, rawLength, 0, 0));
    commands.emplace_back(new FlashATAPhysicalDriveFirmware(1, raw, rawLength, 4096));
    commands.emplace_back(new FlashATAPhysicalDriveFirmware(3, raw, rawLength, 0));
    // From here on the data pointer is null while the length is not zero. Such a command has to be
    // turned down before anything reads the buffer.
    commands.emplace_back(new FlashSESFirmware(5, nullptr, rawLength, 0, 0));
    commands.emplace_back(new FlashPhysicalDriveFirmware(7, nullptr, rawLength, 4096, 0));
    commands.emplace_back(new FlashATAPhysicalDriveFirmware(7, nullptr, rawLength, 0));
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_FALSE(ScsiCommand::Send(*commands[i], device)) << i;
        // Completion is false and the low-level status names the refusal. A command that the
        // device itself rejected would instead show completion with a SCSI status.
        EXPECT_FALSE(commands[i]->GetCompletion()) << i;
        EXPECT_EQ(LOW_LEVEL_STATUS_REQUEST_REFUSED, commands[i]->GetLowLevelStatus()) << i;
        EXPECT_STRNE(ATTR_VALUE_STATUS_SUCCESS, commands[i]->GetStatusValue()) << i;
    }
    // One check after the loop covers all the commands: a single request from any of them would
    // leave the log non-empty.
    EXPECT_TRUE(ScsiRequests().empty());
    // The undamaged text passes the format check, which ties the refusals of its three altered
    // copies to the damage done to them.
    EXPECT_TRUE(IsWellFormedSRecordImage(text(good), static_cast<DWORD>(good.size())));
}

TEST_F(Downloads, RefusedSecondChunkKeepsItsSenseAndTheOldFirmware) {
    // Maps status 2, key 5, ASC 0x2C with any ASCQ to the flash error text. The rule is set
    // through a static call and outlives the command, so it is removed further down with the same
    // values. The checks in between are EXPECTs, so a failing one does not skip the removal.
    SCSIStatus::AddStatusRule(ANY_COMMAND_STATUS, 2, 5, 0x2C, ANY_BYTE,
                              ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    auto sep = MakeSep();
    std::string node = Attach(5, sep);
    // One command is answered normally and the next WRITE BUFFER gets the check condition, so the
    // failure falls on the chunk at offset 4096.
    sep->ScriptCheckConditionAfter(1, Sense{SenseFormat::Fixed, 0x05, 0x2C, 0x00}, 1, 0x3B);
    Bytes image = ImageOfSize("2.00", 10000);
    ConcreteSCSIDevice device(node);
    FlashSESFirmware command(7, image.data(), static_cast<DWORD>(image.size()), 4096, 0);
    EXPECT_FALSE(ScsiCommand::Send(command, device));
    // 10000 bytes would take three chunks. The sense is not one that is retried, so the second
    // chunk is sent once and the third not at all.
    EXPECT_EQ(2u, WriteBuffers().size());
    EXPECT_EQ(5, command.GetSenseKey());
    EXPECT_EQ(0x2C, command.GetASC());
    EXPECT_STREQ(ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR, command.GetStatusValue());
    EXPECT_EQ("1.00", Revision(node));
    SCSIStatus::RemoveStatusRule(ANY_COMMAND_STATUS, 2, 5, 0x2C, ANY_BYTE);

    // A later complete download starts afresh at offset 0 and installs.
    FlashSESFirmware again(7, image.data(), static_cast<DWORD>(image.size()), 4096, 0);
    EXPECT_TRUE(ScsiCommand::Send(again, device));
    EXPECT_EQ("2.00", Revision(node));
}

TEST_F(Downloads, DeviceVanishingMidDownloadKeepsTheOldFirmware) {
    auto sep = MakeSep();
    std::string node = Attach(5, sep);
    // The device answers one command and is then gone, which leaves the download with just its
    // first chunk delivered.
    sep->VanishAfter(1);
    Bytes image = ImageOfSize("2.00", 10000);
    ConcreteSCSIDevice device(node);
    FlashSESFirmware command(7, image.data(), static_cast<DWORD>(image.size()), 4096, 0);
    EXPECT_FALSE(ScsiCommand::Send(command, device));
    EXPECT_FALSE(command.GetCompletion());
    EXPECT_NE(0u, command.GetLowLevelStatus());
    // Read from the simulated device directly, since a device that has vanished cannot answer the
    // INQUIRY that Revision would send.
    EXPECT_EQ("1.00", sep->Firmware().Revision());
}

// --- End to end ----------------------------------------------------------------

TEST_F(Downloads, CompleteDownloadsShowTheNewRevisionEverywhere) {
    struct Case {
        DWORD mode;
        bool text;
    } cases[] = {{7, false}, {0x107, true}, {1, false}};
    for (const Case& c : cases) {
        auto sep = MakeSep("1.00");
        // Element type 3 and the version record are both set to follow the firmware, so each
        // starts at 1.00 and must show 2.34 after the download. The index 3 is the one looked up
        // in versions.versions below.
        sep->elementTypes.resize(4);
        sep->elementTypes[3].elementCount = 1;
        sep->elementTypes[3].elementVersions = {"1.00"};
        sep->elementTypes[3].followsFirmware = true;
        sep->versionRecords = {{0, "1.00", true}};
        std::string node = Attach(5, sep);
        Bytes raw = ImageOfSize("2.34", 6000);
        // Both forms come from the same raw image, so the text case must end at the same revision
        // as the binary ones.
        Bytes image = c.text ? ToBytes(Platform::Sim::BuildSRecordText(raw)) : raw;
        ConcreteSCSIDevice device(node);
        FlashSESFirmware command(c.mode, image.data(), static_cast<DWORD>(image.size()), 4096, 0);
        ASSERT_TRUE(ScsiCommand::Send(command, device)) << c.mode;

        // Rediscovery: INQUIRY, the configuration page, both version sources.
        EXPECT_EQ("2.34", Revision(node));
        BYTE configuration[ENCLOSURE_PAGE_LENGTH] = {};
        BYTE elements[ENCLOSURE_PAGE_LENGTH] = {};
        // The configuration page is read first because ParseVersions needs it below to interpret
        // the version page.
        ReadEnclosureConfigurationDiagnosticPage readConfiguration(configuration);
        ASSERT_TRUE(ScsiCommand::Send(readConfiguration, device));
        EXPECT_EQ("2.34", readConfiguration.ProductRevision());
        ReadEnclosureSubcomponentVersions2 versions(elements);
        ASSERT_TRUE(ScsiCommand::Send(versions, device));
        versions.ParseVersions(configuration);
        EXPECT_EQ("(1) 2.34", versions.versions[3]);
        BYTE buffer[ENCLOSURE_VERSION_BUFFER_LENGTH] = {};
        ReadEnclosureSubcomponentVersions records(buffer);
        ASSERT_TRUE(ScsiCommand::Send(records, device));
        records.ParseVersions();
        EXPECT_EQ("(1) 2.34", records.versions[0]);
    }
}

TEST_F(Downloads, CorruptOrPartialImagesKeepTheOldRevision) {
    Bytes corrupt = ImageOfSize("2.00", 6000);
    // One inverted byte in the second chunk (4096 to 8191 would follow it, so offset 3000 is still
    // in the first) leaves the length right and spoils the content alone.
    corrupt[3000] ^= 0xFF; // checksum no longer matches
    Bytes good = ImageOfSize("2.00", 6000);
    // `success` is the result of Send, not of an installation. The 5000-byte piece goes out as
    // 4096 + 904 and both chunks are accepted, but the device holds an incomplete image and keeps
    // 1.00.
    struct Case {
        Bytes image;
        DWORD mode;
        bool success;
    } cases[] = {{corrupt, 7, false},
                 {Bytes(good.begin(), good.begin() + 5000), 7, true}, // partial: no activation
                 {good, 14, true}};                                   // deferred, not activated
    for (const Case& c : cases) {
        auto sep = MakeSep("1.00");
        std::string node = Attach(5, sep);
        ConcreteSCSIDevice device(node);
        FlashSESFirmware command(c.mode, c.image.data(), static_cast<DWORD>(c.image.size()), 4096,
                                 0);
        EXPECT_EQ(c.success, ScsiCommand::Send(command, device));
        EXPECT_EQ("1.00", Revision(node));
    }
}

} // namespace
