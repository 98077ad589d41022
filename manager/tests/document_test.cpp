// The catalogue document without drives being served: start-up clean-up,
// the list's texts and sorting, saved view settings, adding and deleting.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>
#include <thread>

#include "catalogue_document.h"
#include "column_layout.h"
#include "index_record.h"
#include "manager_fixtures.h"
#include "notify/fake_notifier.h"
#include "program_settings.h"
#include "qpx/container/track_node.h"
#include "qpxdrv.h"
#include "support/container_fixtures.h"
#include "registry/registry.h"
#include "support/temp_dir.h"
#include "view_settings.h"

namespace qpx::manager {
namespace {

namespace fs = std::filesystem;
using notify::Message;
using notify::Notification;

// Every kind of message the notifier receives in these tests.
const Message kAll[] = {Message::ImageChanged, Message::IndexChanged, Message::DriveChanged, Message::ImageAdded,
                        Message::ImageDeleted};

class DocumentTest : public ::testing::Test {
protected:
    DocumentTest() {
        // Two emulated drives (F: and G:), no port host.
        QPXChangeNumberOfDrives(2, 'F');
    }
    // Deletion pauses are skipped unless a test supplies its own wait.
    CatalogueDocument& open_document(CatalogueDocument::Services services = {}) {
        if (!services.deletion.wait) services.deletion.wait = [](auto) {};
        document_.emplace(test::english(), *notifier_, messages_, std::move(services));
        document_->open();
        return *document_;
    }
    // One cell text per container in the document's current list order.
    std::vector<std::string> column_texts(int column) {
        std::vector<std::string> out;
        for (const auto& r : document_->containers()) out.push_back(document_->cell_text(r, column));
        return out;
    }

    // Members are built in declaration order, so the machine root exists before the bus, the
    // notifier and the document, and the document is destroyed first.
    testing::ScopedMachineRoot root_;
    testing::TempDir dir_{"mng"};
    std::shared_ptr<notify::FakeBus> bus_ = notify::FakeBus::create();
    std::unique_ptr<notify::Notifier> notifier_ = bus_->connect(kAll);
    ui::RecordingMessageSink messages_;
    std::optional<CatalogueDocument> document_;
};

TEST(IndexRecordTest, SplitsFiveFieldsAndTheLastTakesTheRest) {
    // Five comma-separated fields; the last takes the rest of the line, commas included.
    const IndexRecord r = parse_index_record("/discs/a.qim,G,3,65,run.sh --x=1,2");
    EXPECT_EQ(r.path, "/discs/a.qim");
    EXPECT_EQ(r.default_drive, 'G');
    EXPECT_EQ(r.hotkey_flags, 3);
    EXPECT_EQ(r.hotkey_key, 65);
    EXPECT_EQ(r.start_application, "run.sh --x=1,2");
    EXPECT_EQ(format_index_record(r), "/discs/a.qim,G,3,65,run.sh --x=1,2");
    const IndexRecord bare = parse_index_record("/discs/b.qim,,,,");
    EXPECT_FALSE(bare.has_default_drive());
    // Empty number fields are written back as 0; an empty drive field stays empty.
    EXPECT_EQ(format_index_record(bare), "/discs/b.qim,,0,0,");
}

TEST(ColumnOrderTest, SavedOrdersAndBadValues) {
    struct Case {
        const char* saved;
        std::vector<int> shown;
        bool valid;
    };
    // Each case gives the saved text, the shown columns read from it, and whether
    // read_column_order accepts it; every rejected text leaves all nine columns shown.
    for (const Case& c : {Case{"0,3,1,0,0,0,0,0,0,", {0, 3, 1}, true},
                          Case{"0,1,2,3,4,5,6,7,8,", {0, 1, 2, 3, 4, 5, 6, 7, 8}, true},
                          Case{"0,8,", {0, 1, 2, 3, 4, 5, 6, 7, 8}, false},  // the later positions keep theirs: 8 twice
                          Case{"0,8,0,", {0, 8}, true},
                          Case{"0,3,3,0,", {0, 1, 2, 3, 4, 5, 6, 7, 8}, false},
                          Case{"2,0,1,", {0, 1, 2, 3, 4, 5, 6, 7, 8}, false},
                          Case{"0,12,0,", {0, 1, 2, 3, 4, 5, 6, 7, 8}, false},
                          Case{"0,x,0,", {0, 1, 2, 3, 4, 5, 6, 7, 8}, false},
                          Case{"0,-1,", {0, 1, 2, 3, 4, 5, 6, 7, 8}, false}}) {
        ColumnLayout layout;
        EXPECT_EQ(read_column_order(c.saved, layout), c.valid) << c.saved;
        EXPECT_EQ(layout.shown(), c.shown) << c.saved;
    }
    ColumnLayout layout;
    layout.set_shown({8});
    // set_shown({8}) puts column 0 first and pads the order with zeros to nine entries.
    EXPECT_EQ(format_column_order(layout), "0,8,0,0,0,0,0,0,0,");
}

TEST_F(DocumentTest, ViewSettingsFallBackToDefaultsForBadSavedValues) {
    reg::Key key;
    ASSERT_EQ(reg::Key::create(reg::Hive::CurrentUser, kPositionKey, key), reg::kSuccess);
    // Column 3 repeated: the order is rejected and all columns show.
    key.set_string("ImagesListViewColumnOrder", "0,3,3,1,");
    // As signed -1, below the minimum width of 1, so column 1 keeps its default of 243.
    key.set_dword("ImagesListViewColumn2Width", 0xFFFFFFFF);  // -1
    key.set_string("ImagesListViewColumn3Width", "wide");      // wrong type
    key.set_dword("ImagesListViewColumn6Width", 140);
    key.set_dword("ImagesListViewSortedBy", 44);
    // Sort key 44 exceeds the column count and display type 9 exceeds 3; both give their defaults,
    // 1 and 1.
    key.set_dword("ImagesListViewDisplayType", 9);
    // A stored zero drive column width is replaced by 65.
    key.set_dword("DrivesListViewColumn1Width", 0);
    ViewSettings s = load_view_settings();
    EXPECT_EQ(s.columns.shown(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(s.columns.widths[1], 243);
    EXPECT_EQ(s.columns.widths[2], 78);
    EXPECT_EQ(s.columns.widths[5], 140);
    EXPECT_EQ(s.sorted_by, 1);
    EXPECT_EQ(s.images_display_type, 1);
    EXPECT_EQ(s.drive_column1_width, 65);

    // A good saved layout comes back as it was written, under its names.
    s.columns.set_shown({3, 1});
    // -4 means descending by column 3, which {3, 1} shows, so it survives the reload.
    s.sorted_by = -4;
    ASSERT_TRUE(save_view_settings(s));
    std::string order;
    key.query_string("ImagesListViewColumnOrder", order);
    EXPECT_EQ(order, "0,3,1,0,0,0,0,0,0,");
    const ViewSettings again = load_view_settings();
    EXPECT_EQ(again.columns.shown(), (std::vector<int>{0, 3, 1}));
    EXPECT_EQ(again.sorted_by, -4);
    // A sort column that is not shown gives way to the description.
    key.set_dword("ImagesListViewSortedBy", static_cast<std::uint32_t>(-6));
    EXPECT_EQ(load_view_settings().sorted_by, -1);
}

TEST_F(DocumentTest, ProgramSettingsDefaultsAndPriorityAboveTwoCountsAsHigh) {
    ProgramSettings s = load_program_settings();
    EXPECT_TRUE(s.first_step_wizard);
    EXPECT_TRUE(s.show_tray_icon);
    EXPECT_EQ(s.thread_priority, Priority::Normal);
    reg::Key key;
    ASSERT_EQ(reg::Key::create(reg::Hive::CurrentUser, kSettingsKey, key), reg::kSuccess);
    // Neither 0 nor 1, so it loads as High and is saved back as 2.
    key.set_dword("ThreadPriority", 7);
    s = load_program_settings();
    EXPECT_EQ(s.thread_priority, Priority::High);
    ASSERT_TRUE(save_program_settings(s));
    std::uint32_t written = 0;
    key.query_dword("ThreadPriority", written);
    EXPECT_EQ(written, 2u);
}

// Start-up over a large catalogue: damaged entries and second entries of one
// path leave it, the rest is listed; paths that differ only in case are
// different files here. While no drive is served (no port host), default
// drives are kept: nothing can tell that they are gone.
TEST_F(DocumentTest, StartUpCleansTheCatalogueAndListsAThousandContainers) {
    // A thousand valid containers disc0 to disc999; catalogue numbers start at 1, so disc i is
    // entry i + 1.
    for (int i = 0; i < 1000; ++i) test::make_header_only(dir_ / ("disc" + std::to_string(i) + ".qim"));
    // Only disc5 gets a default drive, Q; the others have none.
    for (int i = 0; i < 1000; ++i) test::catalogue(dir_ / ("disc" + std::to_string(i) + ".qim"), i == 5 ? 'Q' : ' ');
    // A second entry for disc7's path, to be dropped at start-up.
    const int duplicate = test::catalogue(dir_ / "disc7.qim");
    // Differs from disc7.qim only in case and is kept as a separate file.
    test::make_header_only(dir_ / "DISC7.qim");
    const int other_case = test::catalogue(dir_ / "DISC7.qim");
    test::make_foreign_signature(dir_ / "foreign.qim");
    const int foreign = test::catalogue(dir_ / "foreign.qim");
    // gone.qim is never created; its entry stays, listed as unavailable.
    const int missing = test::catalogue(dir_ / "gone.qim");

    CatalogueDocument& doc = open_document();
    // The duplicate and the foreign file leave the catalogue; everything else remains.
    EXPECT_EQ(doc.containers().size(), 1002u);  // 1000, DISC7 and the missing one
    EXPECT_EQ(test::record_text(duplicate), "");
    EXPECT_EQ(test::record_text(foreign), "");
    EXPECT_NE(test::record_text(other_case), "");
    // Entry 6 is disc5 with its default drive kept while no drive is served.
    EXPECT_EQ(test::record_text(6), (dir_ / "disc5.qim").string() + ",Q,0,0,");
    // Each entry dropped at start-up is announced, in catalogue order; the missing file is not
    // dropped, so it posts nothing.
    EXPECT_EQ(bus_->posted(), (std::vector<Notification>{{Message::ImageDeleted, static_cast<std::uint32_t>(duplicate), 0},
                                                         {Message::ImageDeleted, static_cast<std::uint32_t>(foreign), 0}}));
    ASSERT_EQ(messages_.entries.size(), 1u);
    // Only the foreign file produces a message at start-up.
    EXPECT_EQ(messages_.entries[0].text, "The container file cannot be processed. (The signature in its header is: QIM V2.0)");
    const ContainerRecord* gone = doc.find(missing);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(doc.cell_text(*gone, column::description), "The virtual CD is not available!");
    EXPECT_EQ(doc.cell_text(*gone, column::in_use), "");
    // No port host, so no drive slots.
    EXPECT_TRUE(doc.slots().empty());
    const ContainerRecord* first = doc.find(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(doc.cell_text(*first, column::description), "disc0");
    EXPECT_EQ(doc.cell_text(*first, column::in_use), "No");
    EXPECT_EQ(doc.cell_text(*first, column::compression), "None");
}

TEST_F(DocumentTest, SortsByNumberByFileTimeAndTogglesTheDirection) {
    // Sizes 10, 9 and 100; the sleeps give the files distinct creation times in the order Zeta,
    // alpha, Beta.
    test::make_header_only(dir_ / "Zeta.qim", 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    test::make_header_only(dir_ / "alpha.qim", 9);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    test::make_header_only(dir_ / "Beta.qim", 100);
    // Catalogue order differs from the creation order.
    test::catalogue(dir_ / "alpha.qim");
    test::catalogue(dir_ / "Beta.qim");
    test::catalogue(dir_ / "Zeta.qim");
    CatalogueDocument& doc = open_document();
    EXPECT_EQ(column_texts(column::description), (std::vector<std::string>{"alpha", "Beta", "Zeta"}))
        << "descriptions sort ignoring case";
    doc.sort_by_column(column::size);
    EXPECT_EQ(column_texts(column::size), (std::vector<std::string>{"9", "10", "100"}));
    // The sort key is the column plus one, positive ascending: column::size gives 6, and a second
    // click on it gives -6.
    EXPECT_EQ(doc.sort_key(), 6);
    doc.sort_by_column(column::size);
    EXPECT_EQ(column_texts(column::size), (std::vector<std::string>{"100", "10", "9"}));
    EXPECT_EQ(doc.sort_key(), -6);
    // Ascending by creation time: Zeta was made first and Beta last.
    doc.sort_by_column(column::created);
    EXPECT_EQ(column_texts(column::description), (std::vector<std::string>{"Zeta", "alpha", "Beta"}));
    // Hiding the sort column sorts by the description, same direction.
    doc.sort_by_column(column::created);
    ColumnLayout layout;
    layout.set_shown({column::size});
    doc.set_columns(layout);
    EXPECT_EQ(doc.sort_key(), -1);
    // Descending by description ignoring case gives Zeta, Beta, alpha.
    EXPECT_EQ(column_texts(column::description), (std::vector<std::string>{"Zeta", "Beta", "alpha"}));
}

TEST_F(DocumentTest, AddsContainerFilesOnceAndIgnoresOthers) {
    test::make_header_only(dir_ / "Album.QIM");
    std::ofstream(dir_ / "notes.txt") << "text";
    CatalogueDocument& doc = open_document();
    // A file that is not a container is refused with 0.
    EXPECT_EQ(doc.add((dir_ / "notes.txt").string()), 0);
    const int n = doc.add((dir_ / "Album.QIM").string());
    ASSERT_GT(n, 0);
    // Adding the same file again returns its existing number and posts nothing more.
    EXPECT_EQ(doc.add((dir_ / "Album.QIM").string()), n);
    EXPECT_EQ(doc.containers().size(), 1u);
    EXPECT_EQ(doc.selected(), n);
    EXPECT_EQ(bus_->posted(), (std::vector<Notification>{{Message::ImageAdded, static_cast<std::uint32_t>(n), 0}}));
    // Our own broadcast coming back adds nothing twice.
    doc.handle({Message::ImageAdded, static_cast<std::uint32_t>(n), 0});
    EXPECT_EQ(doc.containers().size(), 1u);
    // Another program's addition appears, selected.
    test::make_header_only(dir_ / "Other.qim");
    const int other = test::catalogue(dir_ / "Other.qim");
    // An entry catalogued by another program joins the list when its ImageAdded arrives.
    doc.handle({Message::ImageAdded, static_cast<std::uint32_t>(other), 0});
    EXPECT_EQ(doc.containers().size(), 2u);
    EXPECT_EQ(doc.selected(), other);
    // A damaged file that is catalogued leaves the catalogue when added.
    test::make_foreign_signature(dir_ / "Other.qim");
    EXPECT_EQ(doc.add((dir_ / "Other.qim").string()), 0);
    EXPECT_EQ(test::record_text(other), "");
    // Only Album.QIM is left in the list.
    EXPECT_EQ(doc.containers().size(), 1u);
}

// Deleting with the files: the container's own folder goes when it is left
// empty, a shared folder never does.
TEST_F(DocumentTest, DeletesOnlyTheContainersOwnFiles) {
    const fs::path album = dir_ / "CDs/Album/Album.qim";
    const fs::path other = dir_ / "CDs/Other/Album.qim";
    test::make_header_only(album);
    test::make_header_only(other);
    std::ofstream(dir_ / "CDs/Other/keep.txt") << "x";
    const int a = test::catalogue(album);
    const int o = test::catalogue(other);
    CatalogueDocument& doc = open_document();
    EXPECT_TRUE(doc.remove(a, true));
    // Album's folder held only the container, so it is removed with it.
    EXPECT_FALSE(fs::exists(dir_ / "CDs/Album"));
    EXPECT_TRUE(doc.remove(o, true));
    EXPECT_FALSE(fs::exists(other));
    // The other folder still holds keep.txt and is left in place.
    EXPECT_TRUE(fs::exists(dir_ / "CDs/Other/keep.txt"));
    EXPECT_TRUE(doc.containers().empty());
    EXPECT_EQ(test::record_text(a), "");

    // Without the check box only the catalogue entry goes.
    test::make_header_only(album);
    const int again = test::catalogue(album);
    // refresh() lets the document see the entry catalogued after it opened.
    doc.refresh();
    EXPECT_TRUE(doc.remove(again, false));
    EXPECT_TRUE(fs::exists(album));
}

// Wave files named in the track table are deleted with the container only
// when the name is bare: a name reaching out of the container's folder is
// never followed (the library writes no such name; an old or foreign file
// may hold one).
TEST_F(DocumentTest, DeletingRemovesOnlyWaveFilesNamedBareInTheContainersFolder) {
    const fs::path album = dir_ / "Album/Album.qim";
    fs::create_directories(album.parent_path());
    // A header block of a track-table container, then its 70 track nodes:
    // a data track and two audio tracks in wave files.
    driver::test::write_header_only(album, container::ContainerType::track_table, 32 * 2048);
    std::vector<std::uint8_t> table(QPX_TRACK_TABLE_SIZE);
    const char* names[] = {"Track02.wav", "../Outside.wav"};
    for (int i = 0; i < 3; ++i) {
        std::span<std::uint8_t, container::kTrackNodeSize> record(table.data() + i * container::kTrackNodeSize,
                                                                  container::kTrackNodeSize);
        container::TrackNode node;
        // Node 0 is the data track from 0 to 32; nodes 1 and 2 are wave tracks from 1100 to 1200
        // and from 1200 to 1300.
        node.start = i == 0 ? 0u : 1000u + 100u * static_cast<unsigned>(i);
        node.end = i == 0 ? 32u : node.start + 100;
        if (i > 0) {
            node.storage = static_cast<std::uint8_t>(container::Storage::wave);
            // Node 1 names a bare file in the container's folder; node 2 names one outside it.
            node.set_location_text(names[i - 1]);
        }
        container::serialize_track_node(node, record);
    }
    {
        std::ofstream out(album, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    }
    std::ofstream(dir_ / "Album/Track02.wav") << "wave";
    std::ofstream(dir_ / "Outside.wav") << "wave";
    const int n = test::catalogue(album);

    CatalogueDocument& doc = open_document();
    ASSERT_NE(doc.find(n), nullptr);
    // Only the bare name counts as the container's wave file.
    EXPECT_EQ(doc.find(n)->wave_files, std::vector<std::string>{"Track02.wav"});
    EXPECT_TRUE(doc.remove(n, true));
    EXPECT_FALSE(fs::exists(dir_ / "Album")) << "container, its wave file and its own folder are gone";
    // The name reaching out of the folder is not followed, so this file stays.
    EXPECT_TRUE(fs::exists(dir_ / "Outside.wav"));
}

TEST_F(DocumentTest, AFailedDeleteKeepsTheItemAndSaysWhy) {
    // A folder where the container file should be cannot be deleted as a
    // file, whoever runs the test.
    const fs::path stuck = dir_ / "stuck/Disc.qim";
    // The container's path is a non-empty folder, so deleting it as a file fails on every attempt.
    fs::create_directories(stuck);
    std::ofstream(stuck / "inside") << "x";
    const int n = test::catalogue(stuck);
    int waits = 0;
    CatalogueDocument::Services services;
    // Counts the pauses between attempts and checks that each is one second.
    services.deletion.wait = [&](std::chrono::milliseconds pause) {
        EXPECT_EQ(pause.count(), 1000);
        ++waits;
    };
    CatalogueDocument& doc = open_document(std::move(services));
    EXPECT_FALSE(doc.remove(n, true));
    // Fifteen attempts with a pause between each pair give 14 waits.
    EXPECT_EQ(waits, 14) << "15 attempts, a pause after each failed one but the last";
    EXPECT_NE(test::record_text(n), "");
    EXPECT_NE(doc.find(n), nullptr);
    ASSERT_FALSE(messages_.entries.empty());
    // rfind at position 0 checks that the message starts with this text, whatever reason follows.
    EXPECT_EQ(messages_.entries.back().text.rfind("The container file '" + stuck.string() + "' could not be deleted (", 0), 0u)
        << messages_.entries.back().text;
    // A failed delete announces nothing.
    EXPECT_TRUE(bus_->posted().empty());
}

}  // namespace
}  // namespace qpx::manager
