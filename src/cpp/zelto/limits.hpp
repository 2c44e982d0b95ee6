#pragma once

namespace zelto {

// How deep report elements may nest. The element writer and the pretty printer
// stop there with RecursionError, and the server refuses a start event that
// would open a context deeper than that, so what it holds can always be written.
constexpr int kMaxNestingDepth = 2000;

} // namespace zelto
