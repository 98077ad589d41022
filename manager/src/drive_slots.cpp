/*
 * Builds the list of emulated drives from the library: each drive unit, the letter served for it,
 * and the container path named for it in the library's per-drive list. read_drive_slots first asks
 * for the unit count and the served letters, and it never creates more slots than there are
 * letters. It then maps each letter to its unit. Last, it fetches the per-drive list through
 * read_container_files and splits it with split_container_files so that every slot gets a path.
 * join_container_files turns slots back into the same ";"-separated text.
 */
#include "drive_slots.h"

#include <vector>

#include "qpxdrv.h"

namespace qpx::manager {

std::vector<std::string> split_container_files(const std::string& text, std::size_t count) {
    std::vector<std::string> paths(count);
    std::size_t pos = 0;
    // The loop stops after count fields or at the end of the text, so slots past the last field
    // stay empty: "a;;b" with count 4 gives "a", "", "b", "".
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) {
        std::size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        paths[i] = text.substr(pos, end - pos);
        // This steps past the ';'. When no ';' was found, pos becomes text.size() + 1 and the loop
        // ends.
        pos = end + 1;
    }
    return paths;
}

std::string join_container_files(const std::vector<DriveSlot>& slots) {
    std::string text;
    // Every path is followed by ';', so slots "a" and "" give "a;;". split_container_files accepts
    // that trailing separator.
    for (const DriveSlot& slot : slots) text += slot.path + ";";
    return text;
}

std::optional<std::string> read_container_files() {
    // The buffer is tried at 2048, 8192, and so on, four times larger each pass, up to 8388608
    // bytes. That makes seven attempts before the loop gives up with nullopt.
    for (std::uint32_t size = 2048; size <= (1u << 24); size *= 4) {
        std::vector<char> buf(size);
        const int r = QPXGetContainerFiles(buf.data(), size);
        if (r == 0) return std::string(buf.data());
        if (r == 3) return std::string();  // value missing or empty
        // Result 1 makes the loop try again with a bigger buffer. Any result other than 0, 1 or 3
        // fails at once.
        if (r != 1) return std::nullopt;
    }
    return std::nullopt;
}

SlotsRead read_drive_slots() {
    SlotsRead out;
    int units = QPXGetNumberOfUnits();
    std::string letters(32, '\0');
    // A -1 result empties the letters, which makes the function return no slots below.
    if (QPXGetDriveLetters(letters.data(), 0) == -1) letters.clear();
    // This cuts the string at its first NUL, so it keeps only the letters the library wrote and
    // not the rest of the 32-byte buffer.
    letters.resize(letters.find('\0') == std::string::npos ? letters.size() : letters.find('\0'));
    // Without letters no drive is served (the port host is not running):
    // no slots, and no talk of a changed drive count.
    if (units <= 0 || letters.empty()) return out;
    // When there are more units than letters, the slot count shrinks to the letter count. For
    // example, 4 units with letters "EF" give 2 slots and set the flag.
    if (static_cast<int>(letters.size()) < units) {
        out.fewer_letters_than_units = true;
        units = static_cast<int>(letters.size());
    }
    out.slots.resize(static_cast<std::size_t>(units));
    for (int i = 0; i < units; ++i) out.slots[i].unit = i;
    for (char letter : letters) {
        const int unit = QPXGetDriveUnit(letter);
        // A letter whose unit is negative or beyond the slot count is ignored. A slot that gets no
        // letter keeps the default '?'.
        if (unit >= 0 && unit < units) out.slots[static_cast<std::size_t>(unit)].letter = letter;
    }
    std::optional<std::string> files = read_container_files();
    // If the list can't be read, the slots are dropped, but fewer_letters_than_units keeps the
    // value set above.
    if (!files) {
        out.slots.clear();
        return out;
    }
    // An empty list becomes one ';' per unit (3 units give ";;;") and is written back to the
    // library, so that every drive has a field.
    if (files->empty()) {
        *files = std::string(static_cast<std::size_t>(units), ';');
        QPXSetContainerFiles(files->c_str());
    }
    // split_container_files always returns exactly slots.size() entries, so the next loop stays in
    // range.
    const auto paths = split_container_files(*files, out.slots.size());
    for (std::size_t i = 0; i < out.slots.size(); ++i) out.slots[i].path = paths[i];
    return out;
}

}  // namespace qpx::manager
