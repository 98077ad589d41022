// The compilation build's texts, in the language the environment asks for.
#pragma once

#include <string>
#include <vector>

namespace qpx::compilation_writer::texts {

// Numbers of texts in the build's string table; the build passes them to format, and through fail
// also as the thrown BuildError's message_id.
inline constexpr int kCreatingDataTrack = 106;
inline constexpr int kCreatingNormal = 126;
inline constexpr int kCreatingMaximal = 127;
inline constexpr int kCreatingStructure = 156;
inline constexpr int kTooMuchData = 158;
inline constexpr int kIndexOverflow = 159;
inline constexpr int kNameTooLong = 160;
inline constexpr int kPathTooLong = 161;
inline constexpr int kCannotOpen = 162;
inline constexpr int kFileOver4GiB = 9001;
inline constexpr int kSizeChanged = 9002;
inline constexpr int kTooManyTracks = 9003;
inline constexpr int kNoWaveFile = 9004;
inline constexpr int kCancelled = 9005;
inline constexpr int kBadName = 9006;

// Looks the number up and fills in args; the status texts and argument-less failures rely on the
// empty default.
std::string format(int id, const std::vector<std::string>& args = {});

}  // namespace qpx::compilation_writer::texts
