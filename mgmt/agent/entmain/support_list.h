// The command IDs that go to the command queue instead of running at once.
#pragma once

#include <set>
#include <string_view>

namespace vg::agent {

// Replaces `ids` by the distinct IDs of a ";"-separated list and returns their number. Empty
// pieces are skipped; a piece is read as a decimal number after optional blanks and a sign, up
// to its first other character (no leading digits: 0).
int supportlist(std::string_view list, std::set<int>& ids);

}  // namespace vg::agent
