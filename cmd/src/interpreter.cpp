/*
 * Turns one command line at a time into an insert, an eject, a program start or a run of a
 * parameter file. All drive and catalogue work goes through the library service, texts through
 * strings and messages, broadcasts through the notifier, and program starts through the launcher.
 * start() must run before any line: it fills the drive table, sorted by drive number, that letters
 * are looked up in, and it rewrites an unreadable container list. Parameter files feed their lines
 * back into execute_line, sharing a nesting depth and a run counter across the whole nesting.
 */
#include "interpreter.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "text.h"
#include "wire/drive_list.h"

namespace qpx::cmd {
namespace {

namespace fs = std::filesystem;
using notify::Message;

// The description occupies header bytes 12 to 139 of the 152 bytes read_header returns.
constexpr std::size_t kDescriptionOffset = 12;
constexpr std::size_t kDescriptionSize = 128;

// A zero letter gives an empty text, so a message about "no drive" names none; 'H' gives "H:".
std::string drive_text(char letter) { return letter ? std::string(1, letter) + ":" : std::string(); }

// The description a container shows: the header's, else the file name
// without folder and extension.
std::string description_of(const std::string& header, const std::string& path) {
    // The field ends at its first NUL. A header holding only NULs there gives an empty text, so
    // "/x/My Discs/Road Test.qim" is described as "Road Test".
    std::string d = header.substr(kDescriptionOffset, kDescriptionSize);
    d = d.substr(0, d.find('\0'));
    if (!d.empty()) return d;
    return fs::path(path).stem().string();
}

}  // namespace

// Always returns five fields: path, letter, two further fields and the start application. Only the
// first four commas split, so "p,,,,run a,b" ends with "run a,b". A short record is padded: "p,H"
// gives {"p","H","","",""}.
std::vector<std::string> split_record(const std::string& record) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t comma = record.find(',', pos);
        if (comma == std::string::npos) break;
        fields.push_back(record.substr(pos, comma - pos));
        pos = comma + 1;
    }
    fields.push_back(record.substr(pos));  // the start application may hold commas
    fields.resize(5);
    return fields;
}

Interpreter::Interpreter(const InterpreterServices& services) : s_(services) {}

// Quiet hides every level, errors too; Progress appears only when Verbose. Catalogue texts get no
// newline and are shown as warnings.
void Interpreter::show(Level level, int id, const std::vector<std::string>& args) {
    if (verbosity_ == Verbosity::Quiet) return;
    if (level == Level::Progress && verbosity_ != Verbosity::Verbose) return;
    std::string text = s_.strings.format(id, args);
    if (level != Level::Catalogue) text += '\n';
    s_.messages.show(text, level == Level::Progress ? ui::Severity::Info
                           : level == Level::Error  ? ui::Severity::Error
                                                    : ui::Severity::Warning);
}

void Interpreter::start() {
    const int units = s_.library.number_of_units();
    const std::string letters = s_.library.drive_letters();
    // Fewer letters than units is only reported; the drives that have letters are still set up.
    if (static_cast<int>(letters.size()) < units) show(Level::Catalogue, msg::kRestartNeeded);
    drives_.clear();
    for (char letter : letters) {
        int number = s_.library.drive_unit(letter);
        // A letter whose unit number is negative is left out of the table.
        if (number >= 0) drives_.push_back({number, letter});
    }
    // Sorting by number makes drives_.front() the lowest drive, which insert checks for drive 0.
    std::sort(drives_.begin(), drives_.end(), [](const Drive& a, const Drive& b) { return a.number < b.number; });

    // A list that cannot be read is written anew with one empty entry per
    // drive, so the drives can still be used.
    if (!s_.library.container_files()) {
        // One ';' per drive, so two drives give ";;", the same list the tests read back when no
        // drive holds a container.
        std::string list;
        for (std::size_t i = 0; i < drives_.size(); ++i) list += ';';
        s_.library.set_container_files(list);
    }
}

std::vector<std::string> Interpreter::list_entries() {
    // An unreadable list counts as empty: nothing matches a path and no drive looks occupied.
    const std::string list = s_.library.container_files().value_or("");
    std::vector<std::string> entries;
    for (std::string_view entry : wire::drive_list::entries(list)) entries.emplace_back(entry);
    return entries;
}

const Interpreter::Drive* Interpreter::drive_of_letter(char letter) const {
    for (const Drive& d : drives_)
        if (d.letter == letter) return &d;
    return nullptr;
}

// Fails when the record is missing or its file's header is not ok, so a catalogued container whose
// file is gone or foreign cannot be inserted by number.
std::optional<Interpreter::Record> Interpreter::load_record(int number) {
    auto text = s_.library.container_record(number);
    if (!text) return std::nullopt;
    auto fields = split_record(*text);
    Record r{number, fields[0], fields[1], fields[2], fields[3], fields[4], {}};
    HeaderRead header = s_.library.read_header(r.path);
    if (header.status != HeaderRead::Status::ok) return std::nullopt;
    r.description = description_of(header.header, r.path);
    return r;
}

// Reads every record's header in catalogue order and returns the first case-insensitive match, or
// 0; records that cannot be read or whose header is not ok are skipped.
int Interpreter::find_description(const std::string& description) {
    const int count = s_.library.number_of_containers();
    for (int n = 1; n <= count; ++n) {
        auto text = s_.library.container_record(n);
        if (!text) continue;
        const std::string path = split_record(*text)[0];
        HeaderRead header = s_.library.read_header(path);
        if (header.status != HeaderRead::Status::ok) continue;
        if (equal_ignoring_case(description_of(header.header, path), description)) return n;
    }
    return 0;
}

bool Interpreter::execute_line(std::string_view raw_line) {
    const std::string line(trim(raw_line));
    // The line is echoed before parsing if verbose is already on; a line that itself switches
    // verbose on is echoed once, after parsing.
    const bool was_verbose = verbosity_ == Verbosity::Verbose;
    show(Level::Progress, msg::kExecuteLine, {line});
    ParsedLine p = parse_line(line);
    if (p.verbosity) verbosity_ = *p.verbosity;
    if (p.verbose_switch && !was_verbose) show(Level::Progress, msg::kExecuteLine, {line});

    // A parameter file takes the whole line; nothing else on it is carried out.
    if (!p.parameter_file.empty()) return run_parameter_file(p.parameter_file);

    int number = 0;
    // Execute lines ignore a description.
    if (!p.description.empty() && p.command != Command::Execute) {
        number = find_description(p.description);
        if (!number) {
            // Told once; a drive on the same line may still be ejected.
            show(Level::Error, msg::kUnknownDescription, {p.description});
            // Clearing the file leaves only the drive, so an eject built from this line ignores
            // the description. An explicit insert, or an implicit line with no drive, has nothing
            // left to do.
            p.container_file.clear();
            if (p.command == Command::Insert || (p.command == Command::None && !p.drive)) return false;
        }
    }

    Command command = p.command;
    // A help switch sends the line to the None case below.
    if (p.help) command = Command::None;
    else if (command == Command::None) {
        // With no command given: a file or a found description means insert, else a drive alone
        // means eject.
        if (!p.container_file.empty() || number) command = Command::Insert;
        else if (p.drive) command = Command::Eject;
    }

    bool ok = false;
    switch (command) {
        case Command::None:
            show(Level::Error, msg::kUnknownParameter, {line});
            return false;
        case Command::Insert:
            ok = insert(p.container_file, number, p.drive);
            // The program after an insert runs only when the insert succeeded.
            if (ok && p.insert_then_execute && !p.program.empty()) ok = execute(p.program);
            break;
        case Command::Eject: {
            std::string file = p.container_file;
            // Ejecting by description uses the path from the catalogue record.
            if (file.empty() && number) {
                if (auto text = s_.library.container_record(number)) file = split_record(*text)[0];
            }
            ok = eject(p.drive, file);
            break;
        }
        case Command::Execute:
            ok = execute(p.program);
            break;
    }
    // Shown after every command that reached the switch, whether it succeeded or not.
    show(Level::Progress, msg::kAllDone);
    return ok;
}

bool Interpreter::run_parameter_file(const std::string& path) {
    // Only an outermost run resets the counters, so nested files share one run budget.
    if (depth_ == 0) {
        parameter_file_runs_ = 0;
        too_many_parameter_files_ = false;
    }
    if (too_many_parameter_files_) return false;
    show(Level::Progress, msg::kRunningParameterFile, {path});
    // The depth check comes first, so a file refused for depth does not use up a run.
    if (depth_ >= kMaxParameterFileDepth) {
        show(Level::Error, msg::kParameterFilesTooDeep, {path});
        return false;
    }
    if (++parameter_file_runs_ > kMaxParameterFileRuns) {
        // Told once; every parameter file still running stops with it.
        too_many_parameter_files_ = true;
        show(Level::Error, msg::kTooManyParameterFiles, {path, std::to_string(kMaxParameterFileRuns)});
        return false;
    }
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        show(Level::Error, msg::kParameterFileMissing, {path});
        return false;
    }
    // If the size cannot be read, ec stays set, the size check is skipped and the read below
    // reports the file as unreadable.
    const auto size = fs::file_size(path, ec);
    if (!ec && size > kMaxParameterFileBytes) {
        show(Level::Error, msg::kParameterFileTooLong, {path});
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    if (ec || !in || !(content << in.rdbuf())) {
        // Copying an empty buffer sets failbit, so a readable file of size 0 is not an error; it
        // gives a single empty line.
        if (ec || !in || size != 0) {
            show(Level::Error, msg::kParameterFileUnreadable, {path});
            return false;
        }
    }
    // Lines end at CR, LF or CR LF; the last one needs no end.
    const std::string text = content.str();
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(std::move(current));
            current.clear();
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += text[i];
        }
    }
    lines.push_back(std::move(current));

    // The depth rises only around the lines, so files started from these lines see a nonzero depth
    // and keep the shared counters.
    ++depth_;
    bool all_ok = true;
    for (const std::string& line : lines) {
        // Checked before each line, so once the run limit is hit anywhere, the rest of every
        // running file is skipped.
        if (too_many_parameter_files_) {
            all_ok = false;
            break;
        }
        // execute_line comes first, so every line still runs after an earlier one failed.
        if (!trim(line).empty()) all_ok = execute_line(line) && all_ok;
    }
    --depth_;
    return all_ok;
}

bool Interpreter::insert(std::string file, int number, char letter) {
    // Without a number the file must be a regular file; it is looked up in the catalogue by exact
    // path and added with empty fields if absent.
    if (!number) {
        std::error_code ec;
        if (file.empty() || !fs::is_regular_file(file, ec)) {
            show(Level::Error, msg::kNotInserted, {file});
            return false;
        }
        number = s_.library.find_container(file);
        if (!number) {
            HeaderRead header = s_.library.read_header(file);
            // A bad signature gives two texts: the signature found, then the cannot-open error.
            if (header.status == HeaderRead::Status::bad_signature)
                show(Level::Catalogue, msg::kBadSignature, {header.signature});
            if (header.status != HeaderRead::Status::ok) {
                show(Level::Error, msg::kCannotOpen, {file});
                return false;
            }
            number = s_.library.add_container(file + ",,,,");
            // add_container returns -1 on failure.
            if (number < 1) {
                show(Level::Error, msg::kCannotOpen, {file});
                return false;
            }
            // The broadcast carries the new catalogue number; the first container added gives
            // "WM_QPXIMAGEADDED 1 0".
            s_.notifier.post(Message::ImageAdded, static_cast<std::uint32_t>(number), 0);
        }
    }
    auto record = load_record(number);
    if (!record) {
        // With no file, the message names the number.
        show(Level::Error, msg::kNotInserted, {file.empty() ? std::to_string(number) : file});
        return false;
    }
    show(Level::Progress, msg::kInserting, {record->description, drive_text(letter)});

    bool ejected = false;
    auto entries = list_entries();
    // Each list index is a drive number; every drive already holding this path is ejected, so one
    // container is never in two drives.
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (entries[k] != record->path) continue;
        show(Level::Progress, msg::kEjectingOld);
        ejected = s_.library.eject(static_cast<int>(k)) || ejected;
    }

    const Drive* target = nullptr;
    // An explicit letter must be a virtual drive. Otherwise the record's default letter is used,
    // uppercased from its first character, and failing that drive 0 if it exists.
    if (letter) {
        target = drive_of_letter(letter);
        if (!target) {
            show(Level::Error, msg::kNotAVirtualDrive, {drive_text(letter)});
            // Every failure after an eject posts IndexChanged, so listeners learn the list
            // changed.
            if (ejected) s_.notifier.post(Message::IndexChanged, 0, 0);
            return false;
        }
    } else {
        if (!record->letter.empty()) target = drive_of_letter(upper_ascii(record->letter.substr(0, 1))[0]);
        if (!target && !drives_.empty() && drives_.front().number == 0) target = &drives_.front();
    }
    if (!target) {
        show(Level::Error, msg::kNotInserted, {record->description});
        if (ejected) s_.notifier.post(Message::IndexChanged, 0, 0);
        return false;
    }

    // Read again because the ejects above may have changed the list.
    entries = list_entries();
    // A drive number beyond the end of the list counts as empty.
    if (static_cast<std::size_t>(target->number) < entries.size() && !entries[target->number].empty()) {
        show(Level::Progress, msg::kDriveOccupied);
        if (!s_.library.eject(target->number)) {
            // A host that did not take the eject would not take the insert.
            show(Level::Error, msg::kEjectNotTaken);
            show(Level::Error, msg::kNotInserted, {record->description});
            if (ejected) s_.notifier.post(Message::IndexChanged, 0, 0);
            return false;
        }
        ejected = true;
    }
    show(Level::Progress, msg::kInserting, {record->description, drive_text(target->letter)});
    // A pending insert also counts as success.
    if (const InsertResult result = s_.library.insert(target->number, record->path); !succeeded(result)) {
        show_insert_failure(result, record->path);
        show(Level::Error, msg::kNotInserted, {record->description});
        if (ejected) s_.notifier.post(Message::IndexChanged, 0, 0);
        return false;
    }
    // The first insert of a container with no default letter records the target's letter, so
    // "path,,,," becomes "path,H,,,". If the record cannot be read now, only the path is kept.
    if (record->letter.empty()) {
        auto fields = split_record(s_.library.container_record(number).value_or(record->path));
        fields[1] = std::string(1, target->letter);
        s_.library.set_container_record(number, fields[0] + "," + fields[1] + "," + fields[2] + "," + fields[3] +
                                                    "," + fields[4]);
    }
    show(Level::Progress, msg::kInserted);
    bool ok = true;
    // A failed start application makes the result false while the container stays inserted;
    // IndexChanged is still posted.
    if (!record->start_application.empty()) ok = open_program(record->start_application);
    s_.notifier.post(Message::IndexChanged, 0, 0);
    return ok;
}

// Why the library could not insert, when it says.
void Interpreter::show_insert_failure(InsertResult result, const std::string& path) {
    switch (result) {
        case InsertResult::not_container: show(Level::Error, msg::kCannotOpen, {path}); break;
        case InsertResult::no_host: show(Level::Error, msg::kHostNotRunning); break;
        case InsertResult::host_timeout: show(Level::Error, msg::kHostTimedOut); break;
        case InsertResult::cannot_open: show(Level::Error, msg::kHostCannotOpen, {path}); break;
        case InsertResult::damaged: show(Level::Error, msg::kContainerDamaged, {path}); break;
        default: break;
    }
}

bool Interpreter::eject(char letter, const std::string& file) {
    show(Level::Progress, msg::kSearchingEject, {drive_text(letter), file});
    // A letter that is not a virtual drive falls through to the search by file.
    if (const Drive* d = letter ? drive_of_letter(letter) : nullptr) {
        show(Level::Progress, msg::kEjectingFrom, {drive_text(letter)});
        if (!s_.library.eject(d->number)) {
            show(Level::Error, msg::kEjectNotTaken);
            show(Level::Progress, msg::kEjectFailed);
            return false;
        }
        show(Level::Progress, msg::kEjected);
        s_.notifier.post(Message::IndexChanged, 0, 0);
        return true;
    }
    if (!file.empty()) {
        // The list holds absolute paths; a typed one is relative to this folder.
        std::error_code ec;
        const std::string absolute = fs::absolute(file, ec).lexically_normal().string();
        auto entries = list_entries();
        for (std::size_t k = 0; k < entries.size(); ++k) {
            // An entry matches the typed text or its absolute, normalised form; the second is not
            // tried when it could not be formed.
            if (entries[k] != file && (ec || entries[k] != absolute)) continue;
            show(Level::Progress, msg::kEjectElsewhere);
            if (!s_.library.eject(static_cast<int>(k))) {
                show(Level::Error, msg::kEjectNotTaken);
                show(Level::Progress, msg::kEjectFailed);
                return false;
            }
            show(Level::Progress, msg::kEjected);
            s_.notifier.post(Message::IndexChanged, 0, 0);
            return true;
        }
        // With a letter given and no entry matching, the error below names the letter.
        if (!letter) {
            show(Level::Progress, msg::kNotInsertedCannotEject);
            show(Level::Progress, msg::kEjectFailed);
            return false;
        }
    }
    // Also reached with neither letter nor file, when the drive text is empty.
    show(Level::Error, msg::kNoVirtualDrive, {drive_text(letter)});
    show(Level::Progress, msg::kEjectFailed);
    return false;
}

bool Interpreter::execute(const std::string& program) {
    if (program.empty()) {
        show(Level::Catalogue, msg::kStartNotFound);
        return false;
    }
    const bool ok = open_program(program);
    // Only programs started here set program_started_; start applications run after an insert do
    // not.
    if (ok) program_started_ = true;
    return ok;
}

bool Interpreter::open_program(const std::string& command_line) {
    const int r = s_.launcher.open(command_line);
    // Values above 32 mean started; smaller values pick the error text, all shown at catalogue
    // level, and give false.
    if (r > 32) return true;
    switch (r) {
        case 0:
        case process::kOutOfMemory: show(Level::Catalogue, msg::kStartNoMemory); break;
        case process::kFileNotFound:
        case process::kPathNotFound:
        case 27: show(Level::Catalogue, msg::kStartNotFound); break;
        case process::kAccessDenied: show(Level::Catalogue, msg::kStartAccessDenied); break;
        case process::kNoAssociation: show(Level::Catalogue, msg::kStartNoAssociation); break;
        default: show(Level::Catalogue, msg::kStartFailed); break;
    }
    return false;
}

}  // namespace qpx::cmd
