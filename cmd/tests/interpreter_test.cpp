/*
 * Drives the Interpreter through execute_line against ScriptedLibrary, a scriptable DriveLibrary
 * that logs every insert and eject. The tests check the German texts that reach the recording
 * message sink and the notifications posted on a fake bus. The fixture sets up three emulated
 * drives (E as 1, F as 2, G as 0). It builds the interpreter only on first use, so a test can
 * script the library before start() reads the drive table. Two tests stand apart: one reads the
 * header of a FIFO through the real QpxDriveLibrary, and one checks the command-line parser.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "interpreter.h"
#include "notify/fake_notifier.h"
#include "support/temp_dir.h"

// The interpreter's string table, which the fixture loads in German so the tests can compare whole
// message texts.
extern const char qpxcmd_strings[];

namespace qpx::cmd {
namespace {

using notify::Message;
using notify::Notification;

// The library as a scripted machine: drives with letters, a drive list, a
// catalogue, container headers, and a log of inserts and ejects.
class ScriptedLibrary final : public DriveLibrary {
public:
    // Reported unit count. add_drive keeps it equal to the number of letters, and a test may set
    // it apart to make the two disagree.
    int units = 0;
    std::map<char, int> letters;  // letter -> drive number
    // The path held by each drive, indexed by drive number; an empty string is an empty drive.
    std::vector<std::string> entries;
    // Catalogue records by number, each in the form "path,letter,modifiers,key,start application".
    std::map<int, std::string> records;
    int count = 0;
    std::map<std::string, HeaderRead> headers;
    std::vector<std::string> log;
    // The result every insert returns; inserts that succeed also put the path into entries.
    InsertResult insert_result = InsertResult::inserted;
    // When false, ejects are still logged but the drive keeps its container.
    bool eject_ok = true;

    void add_drive(char letter, int number) {
        letters[letter] = number;
        units = static_cast<int>(letters.size());
        // Grows entries so the drive number is a valid index: add_drive('E', 1) on an empty list
        // leaves two empty entries.
        if (static_cast<int>(entries.size()) <= number) entries.resize(number + 1);
    }
    void add_header(const std::string& path, const std::string& description) {
        // Places the description at offset 12 and the signature at offset 140, the offset from
        // which QpxDriveLibrary::read_header takes a signature.
        std::string h(152, '\0');
        h.replace(12, description.size(), description);
        h.replace(140, 8, "QIM V1.0");
        headers[path] = {HeaderRead::Status::ok, h, {}};
    }

    int number_of_units() override { return units; }
    std::string drive_letters() override {
        std::string out;
        // Letters come out in map order, so the fixture's drives give "EFG".
        for (auto& [l, n] : letters) out += l;
        return out;
    }
    int drive_unit(char letter) override { return letters.count(letter) ? letters[letter] : -1; }
    std::optional<std::string> container_files() override {
        std::string list;
        // Every entry is followed by ';', so {"a", ""} gives "a;;".
        for (auto& e : entries) list += e + ";";
        return list;
    }
    bool set_container_files(const std::string&) override { return true; }
    InsertResult insert(int drive, const std::string& path) override {
        log.push_back("insert " + std::to_string(drive) + " " + path);
        // at() makes an insert into an unknown drive number throw instead of silently growing the
        // list.
        if (succeeded(insert_result)) entries.at(drive) = path;
        return insert_result;
    }
    bool eject(int drive) override {
        log.push_back("eject " + std::to_string(drive));
        if (eject_ok) entries.at(drive).clear();
        return eject_ok;
    }
    int number_of_containers() override { return count; }
    std::optional<std::string> container_record(int n) override {
        if (!records.count(n)) return std::nullopt;
        return records[n];
    }
    bool set_container_record(int n, const std::string& r) override {
        records[n] = r;
        return true;
    }
    int add_container(const std::string& record) override {
        // Numbers start at 1 and follow count, so a test that seeds records must set count to
        // match.
        records[++count] = record;
        return count;
    }
    int find_container(const std::string& path) override {
        // Matches on the path field alone; 0 means no record holds the path.
        for (auto& [n, r] : records)
            if (split_record(r)[0] == path) return n;
        return 0;
    }
    HeaderRead read_header(const std::string& path) override {
        // Paths with no scripted header get a default HeaderRead.
        return headers.count(path) ? headers[path] : HeaderRead{};
    }
};

class InterpreterTest : public ::testing::Test {
protected:
    // Drive numbers do not follow letter order: G is drive 0, so index 0 of entries belongs to G.
    InterpreterTest() : strings_(qpxcmd_strings, ui::Language::German) {
        lib_.add_drive('E', 1);
        lib_.add_drive('F', 2);
        lib_.add_drive('G', 0);
    }
    Interpreter& interpreter() {
        // Built lazily so a test can change lib_ before start() reads the drives, as the restart
        // test does with units.
        if (!interpreter_) {
            interpreter_ = std::make_unique<Interpreter>(
                InterpreterServices{lib_, messages_, *notifier_, launcher_, strings_});
            interpreter_->start();
        }
        return *interpreter_;
    }
    std::string make_file(const std::string& name) {
        auto p = dir_ / name;
        std::filesystem::create_directories(p.parent_path());
        // The content does not matter, because headers come from lib_ and not from the file.
        std::ofstream(p) << "container";
        return p.string();
    }

    testing::TempDir dir_{"cmd"};
    ScriptedLibrary lib_;
    ui::RecordingMessageSink messages_;
    // bus_ is declared before notifier_, which is connected from it. interpreter_ is declared
    // last, so it is destroyed before the services it refers to.
    std::shared_ptr<notify::FakeBus> bus_ = notify::FakeBus::create();
    std::unique_ptr<notify::Notifier> notifier_ = bus_->connect(notify::kAllMessages);
    process::Launcher launcher_;
    ui::StringTable strings_;
    std::unique_ptr<Interpreter> interpreter_;
};

TEST_F(InterpreterTest, AQuotedPathWithABlankIsRegisteredAndInsertedIntoTheNamedDrive) {
    const std::string path = make_file("My Games/Space Race.qim");
    lib_.add_header(path, "");
    // The lower-case e: resolves to drive 1, the path becomes record 1, and the record's letter
    // field is set to E.
    ASSERT_TRUE(interpreter().execute_line("\"" + path + "\" e:"));
    EXPECT_EQ(lib_.log, (std::vector<std::string>{"insert 1 " + path}));
    EXPECT_EQ(lib_.records[1], path + ",E,,,") << "registered, then the drive became its default";
    EXPECT_EQ(bus_->posted(), (std::vector<Notification>{{Message::ImageAdded, 1, 0}, {Message::IndexChanged, 0, 0}}));
    EXPECT_TRUE(messages_.entries.empty()) << "normal level shows no progress";
}

TEST_F(InterpreterTest, EjectByLetterOrByContainerPath) {
    lib_.entries = {"/c/a.qim", "/c/b.qim", ""};
    // E: ejects drive 1, the path form ejects drive 0 (which holds /c/a.qim), and a path that no
    // drive holds fails; two notifications are expected in all.
    EXPECT_TRUE(interpreter().execute_line("E:"));
    EXPECT_EQ(lib_.log, (std::vector<std::string>{"eject 1"}));
    EXPECT_TRUE(interpreter().execute_line("/e /c/a.qim"));
    EXPECT_EQ(lib_.log.back(), "eject 0") << "the drive that holds it";
    EXPECT_FALSE(interpreter().execute_line("/e /c/nowhere.qim"));
    EXPECT_EQ(bus_->posted().size(), 2u);
}

TEST_F(InterpreterTest, AnEjectTheHostDidNotTakeIsToldAtTheNormalLevel) {
    lib_.entries = {"/c/a.qim", "/c/b.qim", ""};
    lib_.eject_ok = false;
    const std::string told =
        "Der Port-Host qpxmport hat das Auswerfen nicht angenommen (er läuft nicht oder antwortet nicht); das "
        "Laufwerk bleibt unverändert.\n";
    // Both eject forms are expected to give the same single message, and neither posts a
    // notification.
    for (const char* line : {"E:", "/e /c/a.qim"}) {
        messages_.entries.clear();
        EXPECT_FALSE(interpreter().execute_line(line)) << line;
        ASSERT_EQ(messages_.entries.size(), 1u) << line;
        EXPECT_EQ(messages_.entries[0].text, told);
    }
    EXPECT_TRUE(bus_->posted().empty());

    // An occupied drive that cannot be emptied is not given another container.
    const std::string path = make_file("x.qim");
    lib_.add_header(path, "X");
    messages_.entries.clear();
    lib_.log.clear();
    // G is drive 0 and holds /c/a.qim. Its eject fails, so no insert is logged and the
    // not-inserted message names the description X.
    EXPECT_FALSE(interpreter().execute_line(path + " G:"));
    EXPECT_EQ(lib_.log, (std::vector<std::string>{"eject 0"}));
    ASSERT_EQ(messages_.entries.size(), 2u);
    EXPECT_EQ(messages_.entries[0].text, told);
    EXPECT_EQ(messages_.entries[1].text, "Die virtuelle CD  'X' wurde nicht eingelegt.\n");
}

TEST_F(InterpreterTest, QuietInsertByDescriptionOfTheNewestEntry) {
    lib_.records = {{1, "/c/a.qim,,,,"}, {2, "/c/b.qim,G,0,0,"}};
    lib_.count = 2;
    lib_.add_header("/c/a.qim", "Atlas");
    lib_.add_header("/c/b.qim", "Große Reise");
    // The description is given in different case, with ß, and is expected to select record 2; F is
    // drive 2. /q keeps every message away.
    ASSERT_TRUE(interpreter().execute_line("/q \"GROßE REISE\" F:"));
    EXPECT_EQ(lib_.log, (std::vector<std::string>{"insert 2 /c/b.qim"}));
    EXPECT_TRUE(messages_.entries.empty());
}

TEST_F(InterpreterTest, UnknownInputIsToldWithItsText) {
    EXPECT_FALSE(interpreter().execute_line("/?"));
    ASSERT_EQ(messages_.entries.size(), 1u);
    EXPECT_EQ(messages_.entries[0].text, "/? ist ein unbekannter Parameter\n");

    messages_.entries.clear();
    // A description no record matches reaches neither an insert nor an eject.
    EXPECT_FALSE(interpreter().execute_line("/i \"Kein Name\" G:"));
    ASSERT_EQ(messages_.entries.size(), 1u);
    EXPECT_EQ(messages_.entries[0].text, "Kein Name ist nicht die Beschreibung einer virtuelle CD\n");
    EXPECT_TRUE(lib_.log.empty());
}

TEST_F(InterpreterTest, AForeignSignatureIsNamedAndTheContainerRefused) {
    const std::string path = make_file("old.qim");
    // A bad_signature read carries the foreign signature, which the first message quotes. The
    // container is neither registered nor inserted.
    lib_.headers[path] = {HeaderRead::Status::bad_signature, {}, "QIM V2.0"};
    EXPECT_FALSE(interpreter().execute_line(path + " G:"));
    ASSERT_EQ(messages_.entries.size(), 2u);
    EXPECT_EQ(messages_.entries[0].text, "Die Containerdatei kann nicht bearbeitet werden. (Die Signatur im Header ist: QIM V2.0)");
    EXPECT_EQ(messages_.entries[1].text, "Die virtuelle CD '" + path + "' konnte nicht geöffnet werden.\n");
    EXPECT_EQ(lib_.count, 0) << "not registered";
}

TEST_F(InterpreterTest, AnOccupiedDriveIsEmptiedFirstAndAContainerMovesFromItsOldDrive) {
    const std::string path = make_file("x.qim");
    lib_.add_header(path, "X");
    // The record gives G as the default drive of path. E (drive 1) already holds path and G (drive
    // 0) holds another container, so E is freed, then G is emptied, then the insert happens.
    lib_.records = {{1, path + ",G,0,0,"}};
    lib_.count = 1;
    lib_.entries = {"/c/other.qim", path, ""};
    ASSERT_TRUE(interpreter().execute_line("/v " + path));
    EXPECT_EQ(lib_.log, (std::vector<std::string>{"eject 1", "eject 0", "insert 0 " + path}));
    bool told_occupied = false;
    for (const auto& e : messages_.entries)
        told_occupied |= e.text == "Das virtuelle Laufwerk ist belegt - virtuelle CD wird ausgeworfen.\n";
    EXPECT_TRUE(told_occupied);
    // At /v the first message repeats the command line.
    EXPECT_EQ(messages_.entries.front().text, "Befehl '/v " + path + "' ausführen.\n");
}

TEST_F(InterpreterTest, ADriveThatIsNotEmulatedIsRefused) {
    const std::string path = make_file("x.qim");
    lib_.add_header(path, "X");
    // Q has no drive in lib_, so nothing is inserted or ejected.
    EXPECT_FALSE(interpreter().execute_line(path + " Q:"));
    EXPECT_EQ(messages_.entries.back().text, "Q: ist kein gültiges  virtuelles Laufwerk.\n");
    EXPECT_TRUE(lib_.log.empty());
}

TEST_F(InterpreterTest, ParameterFilesRunEveryLineAndStopWhenTheyCallThemselves) {
    lib_.entries = {"/c/a.qim", "/c/b.qim", "/c/c.qim"};
    const auto file = dir_ / "eject.cmd";
    // Lines end with CRLF, a bare CR or nothing, with an empty line in between. The three ejects
    // are expected in file order.
    std::ofstream(file) << "E:\r\n\r\nF:\rG:";  // the last line has no end
    EXPECT_TRUE(interpreter().execute_line(file.string()));
    EXPECT_EQ(lib_.log, (std::vector<std::string>{"eject 1", "eject 2", "eject 0"}));

    const auto loop = dir_ / "loop.cmd";
    // A file that names itself recurses until kMaxParameterFileDepth stops it.
    std::ofstream(loop) << loop.string() << "\n";
    EXPECT_FALSE(interpreter().execute_line(loop.string()));
    EXPECT_EQ(messages_.entries.back().text,
              "Die Parameterdatei '" + loop.string() + "' ruft zu viele Parameterdateien auf.\n");

    EXPECT_FALSE(interpreter().execute_line((dir_ / "none.cmd").string()));
    EXPECT_EQ(messages_.entries.back().text,
              "Die Parameterdatei '" + (dir_ / "none.cmd").string() + "' existiert nicht.\n");
}

TEST_F(InterpreterTest, ParameterFilesThatCallThemselvesSeveralTimesStopAtTheLimit) {
    lib_.entries = {"", "", ""};
    const auto twice = dir_ / "twice.cmd";
    // Each run ejects E once and calls itself twice, so without a bound the runs would double at
    // every level down to the depth limit. kMaxParameterFileRuns caps the total for the line.
    std::ofstream(twice) << "E:\n" << twice.string() << "\n" << twice.string() << "\n";
    EXPECT_FALSE(interpreter().execute_line(twice.string()));
    EXPECT_LE(lib_.log.size(), static_cast<std::size_t>(Interpreter::kMaxParameterFileRuns))
        << "each run ejects once; without a limit 2^16 runs would";
    int told = 0;
    // The refusal is expected to be told once, not once per nested call.
    for (const auto& e : messages_.entries) told += e.text.find("nicht ausgeführt") != std::string::npos;
    EXPECT_EQ(told, 1);
    EXPECT_EQ(messages_.entries.back().text, "Die Parameterdatei '" + twice.string() +
                                                 "' wird nicht ausgeführt: der Befehl würde mehr als 256 "
                                                 "Parameterdateien ausführen.\n");

    // The next line starts counting afresh.
    lib_.log.clear();
    const auto once = dir_ / "once.cmd";
    std::ofstream(once) << "E:\n";
    EXPECT_TRUE(interpreter().execute_line(once.string()));
    EXPECT_EQ(lib_.log, (std::vector<std::string>{"eject 1"}));
}

TEST_F(InterpreterTest, AnInsertTheHostRefusesIsExplained) {
    const std::string path = make_file("x.qim");
    lib_.add_header(path, "X");
    struct Case {
        InsertResult result;
        std::string reason;  // empty: the insert succeeds
    } cases[] = {
        {InsertResult::no_host, "Der Port-Host qpxmport läuft nicht oder bedient das Laufwerk nicht.\n"},
        {InsertResult::host_timeout,
         "Der Port-Host qpxmport hat nicht rechtzeitig geantwortet; das Laufwerk bleibt unverändert.\n"},
        {InsertResult::cannot_open, "Der Port-Host kann die Containerdatei '" + path +
                                        "' nicht öffnen (siehe sein Protokoll).\n"},
        {InsertResult::damaged, "Die Containerdatei '" + path +
                                    "' ist beschädigt; das Laufwerk kann sie nicht bereitstellen (siehe Protokoll "
                                    "des Port-Hosts).\n"},
        {InsertResult::pending, ""},
    };
    for (const Case& c : cases) {
        messages_.entries.clear();
        // Each case starts with every drive empty, so G needs no eject before the insert.
        lib_.entries = {"", "", ""};
        lib_.insert_result = c.result;
        const bool ok = interpreter().execute_line(path + " G:");
        // pending counts as success: the line succeeds and nothing is shown.
        if (c.reason.empty()) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(messages_.entries.empty());
            continue;
        }
        EXPECT_FALSE(ok) << c.reason;
        ASSERT_EQ(messages_.entries.size(), 2u) << c.reason;
        EXPECT_EQ(messages_.entries[0].text, c.reason);
        // Every refusal is followed by the not-inserted message naming the description.
        EXPECT_EQ(messages_.entries[1].text, "Die virtuelle CD  'X' wurde nicht eingelegt.\n");
    }
}

TEST(QpxDriveLibraryTest, ReadingTheHeaderOfAFifoNeverBlocks) {
    testing::TempDir dir{"fifo"};
    const auto fifo = dir.path() / "pipe.qim";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    QpxDriveLibrary library;
    // The read runs on its own thread so a blocked open cannot hang the test, and it gets five
    // seconds to finish.
    auto read = std::async(std::launch::async, [&] { return library.read_header(fifo.string()); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the blocked open go, so the test can end.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        read.wait();
        if (writer >= 0) ::close(writer);
        FAIL() << "the header read blocked on a FIFO";
    }
    // A FIFO yields neither a header nor a signature.
    EXPECT_EQ(read.get().status, HeaderRead::Status::unreadable);
}

TEST_F(InterpreterTest, ExecuteStartsTheProgramAndFailuresAreExplained) {
    const auto marker = dir_ / "started";
    const auto prog = dir_ / "game";
    // The script writes its first argument to the marker, so the marker's existence shows that the
    // program ran.
    std::ofstream(prog) << "#!/bin/sh\necho \"$1\" > " << marker.string() << "\n";
    chmod(prog.c_str(), 0755);
    EXPECT_TRUE(interpreter().execute_line("/x \"" + prog.string() + " --fast\""));
    // The program runs independently of the interpreter, so the test polls up to 500 × 10 ms, that
    // is five seconds, for the marker.
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_TRUE(interpreter().program_started());

    // A path that does not exist gives the not-found text, which has no trailing newline.
    EXPECT_FALSE(interpreter().execute_line("/x " + (dir_ / "missing").string()));
    EXPECT_EQ(messages_.entries.back().text,
              "Die Startanwendung wurden nicht gefunden. Bitte überprügen Sie die Angaben für die Startaanwendung.");
}

TEST_F(InterpreterTest, FewerLettersThanDrivesAsksForARestart) {
    // Five units against the fixture's three letters, set before interpreter() so that start()
    // sees the mismatch.
    lib_.units = 5;
    interpreter();
    ASSERT_EQ(messages_.entries.size(), 1u);
    EXPECT_EQ(messages_.entries[0].text,
              "Die Anzahl der virtuellen Laufwerke wurde verändert. Ein Systemneustart ist notwendig.");
}

TEST(CommandLine, TokensKeepTheirCaseAndLinuxPathsAreNoSwitches) {
    // The path keeps its case, the drive letter g becomes G, and a trailing /v still sets the
    // verbosity.
    ParsedLine p = parse_line("/I \"/home/Me/My Disc.QIM\" g /v");
    EXPECT_EQ(p.command, Command::Insert);
    EXPECT_EQ(p.container_file, "/home/Me/My Disc.QIM");
    EXPECT_EQ(p.drive, 'G');
    EXPECT_EQ(p.verbosity, Verbosity::Verbose);

    // -eject is the long form, and the file after the container is taken as the parameter file.
    p = parse_line("-eject /srv/x.qim rest.CMD ignored.qim");
    EXPECT_EQ(p.command, Command::Eject);
    EXPECT_EQ(p.container_file, "/srv/x.qim");
    EXPECT_EQ(p.parameter_file, "rest.CMD");

    // The program stops at its own token; /y is not part of it.
    p = parse_line("/x /usr/bin/game /y");
    EXPECT_EQ(p.command, Command::Execute);
    EXPECT_EQ(p.program, "/usr/bin/game");
    // Runs of blanks separate tokens, and an empty quoted token is dropped.
    EXPECT_EQ(tokenize("  a  \"\"  \"b c\" "), (std::vector<std::string>{"a", "b c"}));
}

}  // namespace
}  // namespace qpx::cmd
