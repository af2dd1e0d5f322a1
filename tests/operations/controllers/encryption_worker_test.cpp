#include "info_worker_fixture.h"
#include "operations/controllers/info/encryption_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using namespace InfoWorkerTests;
using Platform::Sim::SenseReplyTable;

const uint32_t ENABLED = 1u << 0, STANDALONE = 1u << 2, RECOVERY_SET = 1u << 16,
               LOCAL_KEK = 1u << 17;

class EncryptionTest : public InfoWorkerFixture {
protected:
    void SetUp() override {
        InfoWorkerFixture::SetUp();
        replies.clear();
        table = SenseReplyTable::Attach(*controller, 0x1E);
        Put8(126, 0x01); // supported (identify path)
    }
    // A 512-byte reply of one sub-page.
    Bytes& Reply(int subPage) {
        Bytes& reply = replies[subPage];
        reply.resize(512, 0);
        return reply;
    }
    void Answer() {
        for (auto& entry : replies) {
            table->Set(entry.second, Platform::Sim::kAnyUnit, entry.first);
        }
    }
    void Read(uint32_t status, bool featurePages = false,
              Operations::ControllerInfo::FeaturePages pages = Operations::ControllerInfo::FeaturePages()) {
        Put32(282, status);
        Answer();
        Operations::ControllerInfo::ReadEncryptionStatus(Controller(), Identify(), pages, featurePages);
    }
    // The sub-pages sent, each once in order of first sending.
    std::vector<uint32_t> SubPages() const {
        std::vector<uint32_t> pages;
        for (uint32_t p : SentParameters(0x1E)) {
            if (pages.empty() || pages.back() != p) {
                pages.push_back(p);
            }
        }
        return pages;
    }
    void Question(const std::string& text) {
        Bytes& reply = Reply(3);
        std::copy(text.begin(), text.end(), reply.begin());
    }

    std::shared_ptr<SenseReplyTable> table;
    std::map<int, Bytes> replies;
};

TEST_F(EncryptionTest, FeaturePagesWithoutTheRecordPublishNothing) {
    // Flag set, list all zero (its read failed).
    Read(ENABLED, true);
    EXPECT_EQ(AttributeCount(), 1u); // the type only
    EXPECT_TRUE(SentCommands().empty());

    // The record with wPageLength 0: only "not supported".
    SchemaTests::FeaturePages pages(64);
    pages.AddRecord(7, 1, 0);
    Set(ATTR_NAME_ENCRYPTION_MODE, ATTR_VALUE_ENCRYPTION_MODE_BYPASS);
    Read(ENABLED, true, pages.buffer);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_SUPPORTED), "ATTR_VALUE_ENCRYPTION_SUPPORTED_FALSE");
    EXPECT_EQ(AttributeCount(), 3u);
    EXPECT_TRUE(Has(ATTR_NAME_ENCRYPTION_MODE));
    EXPECT_TRUE(SentCommands().empty());

    // The record's bFlags1 gives the flags.
    SchemaTests::FeaturePages supported(64);
    size_t at = supported.AddRecord(7, 1, 1);
    SchemaTests::Put8(supported.buffer, at + 4, 0x11);
    Read(0, true, supported.buffer);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_SUPPORTED), "ATTR_VALUE_ENCRYPTION_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_DYNAMIC_ROLES_SUPPORTED),
              "ATTR_VALUE_ENCRYPTION_DYNAMIC_ROLES_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_VORNIX_MIXING_SUPPORTED),
              "ATTR_VALUE_ENCRYPTION_VORNIX_MIXING_SUPPORTED_FALSE");
}

TEST_F(EncryptionTest, IdentifyFlagsModeAndStateBits) {
    Put8(126, 0x01 | 0x04 | 0x40); // supported, bit 2: conversion, bit 6: skip password
    Put32(286, 0);
    Read(0);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_KEYMANAGER_MODE_CONVERSION_SUPPORTED),
              "ATTR_VALUE_ENCRYPTION_KEYMANAGER_MODE_CONVERSION_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_SUPPORTED),
              "ATTR_VALUE_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_HBA_ENCRYPTION_SUPPORTED), "ATTR_VALUE_HBA_ENCRYPTION_SUPPORTED_FALSE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_MODE), ATTR_VALUE_ENCRYPTION_MODE_BYPASS);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_REASON_RTF), ATTR_VALUE_ENCRYPTION_REASON_RTF_NOT_ME);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED),
              "ATTR_VALUE_ENCRYPTION_VOLUME_CREATION_ENABLED_TRUE");

    // Mode 3 removes the earlier mode; RTF 3 and 9; bit 24; test bits.
    Put32(286, 3);
    Read(3u << 20 | 1u << 24 | 1u << 3 | ENABLED);
    EXPECT_FALSE(Has(ATTR_NAME_ENCRYPTION_MODE));
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_REASON_RTF), ATTR_VALUE_ENCRYPTION_REASON_RTF_CACHE_MODULE_CHANGED);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED),
              "ATTR_VALUE_ENCRYPTION_VOLUME_CREATION_ENABLED_FALSE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_SELFTEST_STATUS), ATTR_VALUE_ENCRYPTION_SELFTEST_STATUS_FAILED);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_ENABLED), "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE");
    Read(9u << 20);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_REASON_RTF), ATTR_VALUE_ENCRYPTION_REASON_RTF_UNKNOWN);

    // Not supported: only that, and nothing is sent.
    Put8(126, 0);
    Set(ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION, "kept");
    size_t sent = SentCommands().size();
    Read(ENABLED);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_SUPPORTED), "ATTR_VALUE_ENCRYPTION_SUPPORTED_FALSE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION), "kept");
    EXPECT_EQ(SentCommands().size(), sent);
}

TEST_F(EncryptionTest, OneButtonModeAndItsSetupError) {
    struct Case {
        const char* name;
        uint32_t status;
        bool marker;
        bool bootPasswordBefore;
        const char* mode;
        bool setupError;
    } cases[] = {
        {"marker, ready", ENABLED | STANDALONE | LOCAL_KEK | RECOVERY_SET, true, false, "TRUE", false},
        {"other question, ready", ENABLED | STANDALONE | LOCAL_KEK | RECOVERY_SET, false, false, "FALSE", false},
        {"marker, not standalone", ENABLED | LOCAL_KEK | RECOVERY_SET, true, false, "TRUE", true},
        // The boot-password flag of the previous read counts.
        {"marker, boot password left", ENABLED | STANDALONE | LOCAL_KEK | RECOVERY_SET, true, true, "TRUE", true},
        {"recovery not set", ENABLED | STANDALONE | LOCAL_KEK, true, false, "FALSE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (int page : {1, 6, 7, 8, 9, 10}) {
            Reply(page);
        }
        Question(c.marker ? Operations::ControllerInfo::kOneButtonEncryptionMarker : "What is it?");
        if (c.bootPasswordBefore) {
            Set(ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET, "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_SET_TRUE");
        }
        Set(ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR, "stale");
        Read(c.status);
        EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE),
                  std::string("ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_") + c.mode);
        EXPECT_EQ(Has(ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR), c.setupError);
        // Sub-page 3 goes first only with the recovery bit, and always last.
        std::vector<uint32_t> pages = SubPages();
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(pages.front() == 3, (c.status & RECOVERY_SET) != 0);
        EXPECT_EQ(pages.back(), 3u);
    }
    // A marker one character short is no marker.
    EXPECT_EQ(std::string(Operations::ControllerInfo::kOneButtonEncryptionMarker).size(), 255u);
}

TEST_F(EncryptionTest, SenseRepliesDecoded) {
    // Local key cache: supported, retry attempts and interval, not persistent.
    Bytes& cache = Reply(1);
    Platform::Sim::PutReply32(cache, 0, 0x7);
    Platform::Sim::PutReply16(cache, 8, 5);
    Platform::Sim::PutReply16(cache, 14, 30);
    Platform::Sim::PutReply32(cache, 16, 0x2);
    Platform::Sim::PutReply16(Reply(6), 0, 0x3005);
    Bytes& roles = Reply(9);
    Platform::Sim::PutReply32(roles, 0, 0); // no roles: no lock-outs
    Platform::Sim::PutReply32(roles, 4, 7);
    Reply(10)[0] = 2;
    Reply(10)[1] = 1;
    Bytes& boot = Reply(8);
    Platform::Sim::PutReply32(boot, 0, 1);
    Platform::Sim::PutReply32(boot, 4, 0x109); // bits 0 and 3 of the low byte
    Reply(7)[0] = 3;
    Reply(7)[1] = 14;
    Reply(7)[2] = 13;
    Question("Pet's name?");
    Read(ENABLED);

    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED),
              "ATTR_VALUE_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_PERSISTENT),
              "ATTR_VALUE_ENCRYPTION_LOCAL_KEY_CACHE_PERSISTENT_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_ATTEMPTS), "5");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_INTERVAL), "30");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET), "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_SET_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED), "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_FALSE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_HAS_SUSPENDED_BOOT_PASSWORD),
              "ATTR_VALUE_ENCRYPTION_HAS_SUSPENDED_BOOT_PASSWORD_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_UNLOCK_ATTEMPTS), "3");
    EXPECT_FALSE(Has(ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO));
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS),
              ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_REQUESTED);
    EXPECT_FALSE(Has(ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS));
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_KEY_RETREIVAL_CONNECTIVITY_ERROR),
              "ATTR_VALUE_ENCRYPTION_LDRIVES_DISABLED_KEY_RETREIVAL_CONNECTIVITY_ERROR_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_BAD_BOOT_PASSWORD),
              "ATTR_VALUE_ENCRYPTION_LDRIVES_DISABLED_BAD_BOOT_PASSWORD_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_IKEK_MISMATCH),
              "ATTR_VALUE_ENCRYPTION_LDRIVES_DISABLED_IKEK_MISMATCH_FALSE");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK), ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_OBTAINED);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_RESET), ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_UNKNOWN);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_CONTROLLER_KEY),
              ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_BEING_IMPORTED);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION), "Pet's name?");
    EXPECT_EQ(SubPages(), (std::vector<uint32_t>{1, 6, 9, 10, 8, 7, 3}));

    // Roles present; key manager valid with an unknown connection, then a
    // known one; standalone mode: sub-page 7 unsent; a question that starts
    // with NUL.
    Platform::Sim::PutReply32(roles, 0, 2);
    Platform::Sim::PutReply32(roles, 12, 4);
    Reply(10)[0] = 3;
    Reply(10)[1] = 7;
    Reply(3)[0] = 0;
    machine->ClearRequestLog();
    Read(ENABLED | STANDALONE);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO), "7");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_USER), "4");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_LOCKOUT_SECONDS_REMAINING_USER), "0");
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS),
              ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_VALID);
    EXPECT_FALSE(Has(ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS));
    EXPECT_FALSE(Has(ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK));
    EXPECT_FALSE(Has(ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION));
    EXPECT_EQ(SubPages(), (std::vector<uint32_t>{1, 6, 9, 10, 8, 3}));
    // Standalone: the persistence flag is not read again (removed).
    EXPECT_FALSE(Has(ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_PERSISTENT));

    Reply(10)[1] = 5;
    Read(ENABLED);
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS),
              ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_REDUNDANT_NO_CONNECTION);
}

TEST_F(EncryptionTest, AFailedSenseStopsTheLaterSensesButNotTheirRemovals) {
    Question("Where?");
    Platform::Sim::PutReply32(Reply(1), 0, 1);
    for (int page : {8, 9, 10}) {
        Reply(page);
    }
    Reply(7);
    // No reply for sub-page 6: the controller refuses it.
    const char* later[] = {ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET,
                           ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO,
                           ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS,
                           ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_IKEK_MISMATCH,
                           ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK,
                           ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION};
    for (const char* name : later) {
        Set(name, "stale");
    }
    Read(ENABLED | RECOVERY_SET | LOCAL_KEK);
    EXPECT_EQ(SubPages(), (std::vector<uint32_t>{3, 1, 6}));
    for (const char* name : later) {
        EXPECT_FALSE(Has(name)) << name;
    }
    // Steps before the failure stand.
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED),
              "ATTR_VALUE_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED_TRUE");
    EXPECT_TRUE(Has(ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR));
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_ENABLED), "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE");
}

} // namespace
