// Insert, eject, delete, add and others' changes against a real qpxmport on
// a private session bus: the broadcasts a second process hears, and what the
// drives really serve afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "catalogue_document.h"
#include "manager_fixtures.h"
#include "notify/notifications.h"
#include "qpxdrv.h"
#include "support/port_host_process.h"
#include "support/temp_dir.h"

namespace qpx::manager {
namespace {

namespace fs = std::filesystem;
using notify::Message;

// Message kinds the notifier connects for on the session bus; unlike the window tests' list,
// ShowTrayIcon is left out.
const Message kAll[] = {Message::ImageChanged, Message::IndexChanged, Message::DriveChanged, Message::ImageAdded,
                        Message::ImageDeleted};

// Each test gets its own port host process serving two drives, a notifier on the session bus and
// two 40-sector containers; the document is built only when a test calls open_document, so entries
// catalogued before that are already present when it opens.
class DriveOperations : public ::testing::Test {
protected:
    void SetUp() override {
        // The host configuration and the driver's drive count both name two drives from F before
        // the host starts; the tests then address them as F: and G:.
        testing::configure_port_host(2, std::nullopt, std::string("F"));
        QPXChangeNumberOfDrives(2, 'F');
        host_.emplace();
        // The host's log is printed when it does not come up, and the failed assertion ends SetUp
        // so the test body does not run.
        ASSERT_TRUE(host_->wait_ready()) << host_->log();
        notifier_ = notify::connect_session(kAll);
        ASSERT_TRUE(notifier_->connected());
        // 40 sectors are enough for read_sector's sector 16; first_ lies in its own folder, which
        // the delete test expects to vanish with it.
        test::make_container(first_, 40);
        test::make_container(second_, 40);
    }
    void TearDown() override {
        // host_ can already be empty here, since one test stops and drops the host itself.
        if (host_) host_->stop();
    }
    CatalogueDocument& open_document(CatalogueDocument::Services services = {}) {
        // Whatever is passed in, deletion.wait is replaced by a lambda that ignores its argument
        // and returns at once.
        services.deletion.wait = [](auto) {};
        // emplace replaces any earlier document; the document is given the notifier and the
        // message sink, which must outlive it.
        document_.emplace(test::english(), *notifier_, messages_, std::move(services));
        document_->open();
        return *document_;
    }
    // Sector 16 of the drive, as a program reads it; empty when it cannot.
    std::vector<std::uint8_t> read_sector(char letter) {
        // One 2048-byte buffer for the single sector read.
        std::vector<std::uint8_t> data(2048);
        // An empty vector on failure lets the tests check that a drive holds nothing with
        // .empty().
        if (!QPXReadSectorsFromCD(letter, 16, 1, data.data(), 1)) return {};
        return data;
    }
    // Searches the opened document's slots by letter and returns that slot's unit, or -1 when no
    // slot has the letter; the tests guard the result with ASSERT_GE.
    int slot_of(char letter) {
        for (const DriveSlot& s : document_->slots())
            if (s.letter == letter) return s.unit;
        return -1;
    }

    // Members are built in declaration order: dir_ must come before first_ and second_, whose
    // initialisers use it.
    testing::ScopedMachineRoot root_;
    testing::TempDir dir_{"mngdrv"};
    fs::path first_ = dir_ / "First/First.qim";
    fs::path second_ = dir_ / "second.qim";
    // Optional so that a test can stop the host and drop it before TearDown runs.
    std::optional<testing::PortHostProcess> host_;
    std::unique_ptr<notify::Notifier> notifier_;
    ui::RecordingMessageSink messages_;
    // Declared last, so it is destroyed first, before the notifier and the sink it was given.
    std::optional<CatalogueDocument> document_;
};

// With the drives served, a default drive that is no longer among them
// becomes blank at start-up and the change is announced.
TEST_F(DriveOperations, StartUpBlanksDefaultDrivesThatAreGone) {
    // 'Q' is not one of the two served drives, so this entry loses its default drive at start-up;
    // 'G' is served and stays.
    const int gone = test::catalogue(first_, 'Q');
    const int kept = test::catalogue(second_, 'G');
    // Made before open_document so that it hears the start-up broadcast; it expects exactly one.
    test::BusListener listener(1);
    ASSERT_TRUE(listener.connected());
    open_document();
    EXPECT_EQ(listener.heard(), "WM_QPXIMAGECHANGED " + std::to_string(gone) + " 999;");
    // The letter field is now empty: the path, then ",,0,0,".
    EXPECT_EQ(test::record_text(gone), first_.string() + ",,0,0,");
    EXPECT_EQ(test::record_text(kept), second_.string() + ",G,0,0,");
}

TEST_F(DriveOperations, InsertEjectAndMoveBetweenDrivesAreServedAndAnnounced) {
    const int a = test::catalogue(first_);
    const int b = test::catalogue(second_, 'G');
    CatalogueDocument& doc = open_document();
    ASSERT_EQ(doc.slots().size(), 2u);
    const int f = slot_of('F'), g = slot_of('G');
    ASSERT_GE(f, 0);
    ASSERT_GE(g, 0);
    {
        test::BusListener listener(2);
        ASSERT_TRUE(listener.connected());
        // On failure the last message the document recorded says why.
        ASSERT_TRUE(doc.insert(a, f)) << (messages_.entries.empty() ? "" : messages_.entries.back().text);
        // Two broadcasts: a's record changed because F became its default drive, then the drive
        // list changed.
        EXPECT_EQ(listener.heard(), "WM_QPXIMAGECHANGED " + std::to_string(a) + " 999;WM_QPXINDEXCHANGED 0 999;");
    }
    EXPECT_EQ(read_sector('F'), test::expected_sector(16));
    EXPECT_EQ(test::record_text(a), first_.string() + ",F,0,0,") << "the drive became its default drive";
    EXPECT_EQ(doc.cell_text(*doc.find(a), column::in_use), "Yes");

    // Into the other drive: it leaves F: first; one announcement.
    {
        test::BusListener listener(1);
        // Only the drive list changes here, because a's default drive stays F, so a single
        // broadcast is expected.
        ASSERT_TRUE(doc.insert(a, g));
        EXPECT_EQ(listener.heard(), "WM_QPXINDEXCHANGED 0 999;");
    }
    EXPECT_TRUE(read_sector('F').empty());
    EXPECT_EQ(read_sector('G'), test::expected_sector(16));
    EXPECT_EQ(test::record_text(a), first_.string() + ",F,0,0,") << "a default drive stays";
    // Slots are indexed by unit number, hence the casts of f and g.
    EXPECT_EQ(doc.slots()[static_cast<std::size_t>(f)].path, "");
    EXPECT_EQ(doc.slots()[static_cast<std::size_t>(g)].container_index, a);

    // Into the drive that already holds it: out and in again, one announcement.
    {
        test::BusListener listener(1);
        // Inserting into the drive that already holds it still gives one broadcast and leaves it
        // readable.
        ASSERT_TRUE(doc.insert(a, g));
        EXPECT_EQ(listener.heard(), "WM_QPXINDEXCHANGED 0 999;");
    }
    EXPECT_EQ(read_sector('G'), test::expected_sector(16));
    {
        test::BusListener listener(1);
        ASSERT_TRUE(doc.eject(g));
        EXPECT_EQ(listener.heard(), "WM_QPXINDEXCHANGED 0 999;");
    }
    EXPECT_TRUE(read_sector('G').empty());
    EXPECT_EQ(doc.cell_text(*doc.find(a), column::in_use), "No");
    // b's default drive G was never touched, although b itself was never inserted.
    EXPECT_EQ(test::record_text(b), second_.string() + ",G,0,0,");
}

TEST_F(DriveOperations, DeleteEjectsFirstAndAddAnnouncesTheNewEntry) {
    const int a = test::catalogue(first_);
    CatalogueDocument& doc = open_document();
    const int f = slot_of('F');
    ASSERT_TRUE(doc.insert(a, f));
    {
        test::BusListener listener(2);
        // With true the file goes as well; the test then expects its folder gone.
        ASSERT_TRUE(doc.remove(a, true));
        // The eject's drive-list broadcast comes before the deletion broadcast.
        EXPECT_EQ(listener.heard(), "WM_QPXINDEXCHANGED 0 999;WM_QPXIMAGEDELETED " + std::to_string(a) + " 999;");
    }
    EXPECT_TRUE(read_sector('F').empty());
    EXPECT_FALSE(fs::exists(first_.parent_path())) << "its own folder went with it";
    EXPECT_EQ(test::record_text(a), "");

    int added = 0;
    {
        test::BusListener listener(1);
        // add returns the new entry's number, greater than zero on success, and announces it with
        // 0 as its second value.
        added = doc.add(second_.string());
        ASSERT_GT(added, 0);
        EXPECT_EQ(listener.heard(), "WM_QPXIMAGEADDED " + std::to_string(added) + " 0;");
    }
    // The added container can go into the drive that the deletion freed.
    ASSERT_TRUE(doc.insert(added, f));
    EXPECT_EQ(read_sector('F'), test::expected_sector(16));
}

TEST_F(DriveOperations, InsertWithoutThePortHostSaysWhy) {
    const int a = test::catalogue(first_);
    CatalogueDocument& doc = open_document();
    host_->stop();
    // Dropped as well as stopped, so TearDown does not stop it again.
    host_.reset();
    // Set only around the insert and removed straight after, so later tests do not see it.
    setenv("QPX_DEVICE_RETRY_INTERVAL_MS", "20", 1);
    EXPECT_FALSE(doc.insert(a, 0));
    unsetenv("QPX_DEVICE_RETRY_INTERVAL_MS");
    ASSERT_FALSE(messages_.entries.empty());
    EXPECT_EQ(messages_.entries.back().text,
              "The selected virtual CD was not inserted!\nReason: the port host qpxmport is not running or does not "
              "serve the drive");
    // The failed insert leaves unit 0 empty.
    EXPECT_EQ(doc.slots()[0].path, "");
}

// Another program inserts and ejects: the lists follow the drive list.
TEST_F(DriveOperations, OthersChangesRefreshTheDrives) {
    const int a = test::catalogue(first_);
    CatalogueDocument& doc = open_document();
    // Inserted through the driver directly, so the document learns of it only when it handles the
    // message below.
    ASSERT_NE(QPXInsert(1, first_.c_str()), 0);
    // The drive-list message is handed to the document by hand instead of arriving over the bus.
    doc.handle({Message::IndexChanged, 0, 0});
    EXPECT_EQ(doc.slots()[1].container_index, a);
    EXPECT_EQ(doc.cell_text(*doc.find(a), column::in_use), "Yes");
    ASSERT_NE(QPXEject(1), 0);
    doc.handle({Message::IndexChanged, 0, 0});
    EXPECT_EQ(doc.slots()[1].path, "");
}

// A DELETED(n) that arrives after n was given to another container ejects
// only the drive holding the deleted container's path.
TEST_F(DriveOperations, ALateDeletionEjectsOnlyTheDeletedContainersDrive) {
    const int a = test::catalogue(first_);
    CatalogueDocument& doc = open_document();
    ASSERT_TRUE(doc.insert(a, 0));
    // Another program deletes it and adds a new container, which gets the
    // freed number, and inserts that into the other drive.
    ASSERT_EQ(QPXDeleteContainer(a), 0);
    const int reused = test::catalogue(second_);
    // The rest of the test relies on the freed number being given to the new entry.
    ASSERT_EQ(reused, a);
    ASSERT_NE(QPXInsert(1, second_.c_str()), 0);
    doc.handle({Message::IndexChanged, 0, 0});
    ASSERT_EQ(doc.slots()[1].path, second_.string());

    // The late deletion carries a's number, which now also names second_; only the slot whose path
    // is first_ is ejected.
    doc.handle({Message::ImageDeleted, static_cast<std::uint32_t>(a), 0});
    EXPECT_EQ(doc.slots()[0].path, "") << "the deleted container left its drive";
    EXPECT_TRUE(read_sector(doc.slots()[0].letter).empty());
    EXPECT_EQ(doc.slots()[1].path, second_.string()) << "the container now numbered n stays in";
    EXPECT_EQ(read_sector(doc.slots()[1].letter), test::expected_sector(16));
    ASSERT_NE(doc.find(a), nullptr);
    // find(a) now returns the new entry, with second_'s path.
    EXPECT_EQ(doc.find(a)->entry.path, second_.string());
}

// After an insert the container's start application is opened; a result the
// shell reports as failure picks its message.
TEST_F(DriveOperations, InsertRunsTheStartApplicationAndNamesItsFailure) {
    // The record's last field carries "notes.odt", the start application opened after an insert.
    const int a = QPXAddContainer((first_.string() + ",,0,0,notes.odt").c_str());
    ASSERT_GT(a, 0);
    std::vector<std::string> opened;
    // 42 is not among the codes below, and the first insert shows no message with it.
    int result = 42;
    CatalogueDocument::Services services;
    // result is captured by reference, so each case below changes what the next insert's call
    // returns.
    services.open_start_application = [&](const std::string& line) {
        opened.push_back(line);
        return result;
    };
    CatalogueDocument& doc = open_document(std::move(services));
    ASSERT_TRUE(doc.insert(a, 0));
    EXPECT_EQ(opened, std::vector<std::string>{"notes.odt"});
    EXPECT_TRUE(messages_.entries.empty());
    struct Case {
        int code;
        const char* message;
    };
    for (const Case& c : {Case{31, "No application is associated with the document."},
                          Case{2, "The start application or the document was not found. Please check the settings of "
                                  "the start application."},
                          Case{5, "You do not have the access rights needed to run the start application."},
                          Case{8, "The start application needs more free memory. Close some applications and try "
                                  "again."}}) {
        result = c.code;
        // The insert itself still succeeds when the start application fails; only a message is
        // added.
        ASSERT_TRUE(doc.insert(a, 1));
        ASSERT_FALSE(messages_.entries.empty());
        EXPECT_EQ(messages_.entries.back().text, c.message) << c.code;
    }
}

}  // namespace
}  // namespace qpx::manager
