// The compilation tree's texts, in the language the environment asks for.
#pragma once

#include <string>
#include <vector>

namespace qpx::compilation::texts {

inline constexpr int kFile = 32808;
inline constexpr int kPathTooLong = 32842;
inline constexpr int kNameTooLong = 32843;

// Text `id` with its "%s" placeholders filled in order.
std::string format(int id, const std::vector<std::string>& args = {});

}  // namespace qpx::compilation::texts
