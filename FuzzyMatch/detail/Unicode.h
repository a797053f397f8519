#pragma once

#include <string>
#include <string_view>

namespace fuzzymatch::detail
{

/// The canonical decomposition (NFD) of UTF-8 text; ASCII text is returned as it is.
std::string canonicalDecomposition(std::string_view text);
/// Whether two UTF-8 texts are canonically equivalent (a precomposed é equals e followed by U+0301).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

} // namespace fuzzymatch::detail
