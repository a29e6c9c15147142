#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/instant.h"
#include "store/launcher_status.h"

// The wording of the supervisor's update status for people.
namespace kelvo::app {

// One line of the description: a label and its value.
using Pair = std::pair<std::string, std::string>;

// Turns an instant into the text shown for it.
using InstantFormatter = std::function<std::string(const Instant&)>;

// The status record as labelled lines, the header first and the details
// after it with labels indented by two spaces; lines without a value are
// left out. No record (null) is a launcher run by hand.
std::vector<Pair> DescribeUpdates(const store::LauncherStatus* status, const InstantFormatter& format);

// The instant in the machine's local zone as "dd/mm/yyyy hh:mm:ss", the same
// whatever the user's locale.
std::string fmtLocal(const Instant& t);

}  // namespace kelvo::app
