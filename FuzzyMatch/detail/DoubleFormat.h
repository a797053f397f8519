#pragma once

#include <string>

namespace fuzzymatch::detail
{

/// Shortest decimal text that reads back as the same double, with ".0" kept on whole numbers ("1.0", "0.15").
std::string formatDouble(double value);

} // namespace fuzzymatch::detail
