#pragma once

#include <Python.h>

#include <algorithm>

namespace zelto {

// How deep report elements may ever nest: the C stack bounds it. The pretty
// printer, which keeps its own stack, takes trees that deep.
constexpr int kMaxNestingDepth = 2000;

// Room kept below the interpreter's recursion limit for whoever calls a writer.
constexpr int kWriterCallerRoom = 200;

// How deep report elements may nest on the running interpreter. Each level
// of an element writer enters the interpreter's recursion count once (a call
// through Python does, and a direct call counts the same), so the bound sits
// below the limit that count runs against: before 3.12 the one Python frames
// share (sys.getrecursionlimit(), read at each call), then the fixed C limit.
// The element writer stops there with RecursionError, and the server refuses a
// start event that would open a context deeper than that, so what it holds
// can always be written.
inline int max_nesting_depth() {
#if PY_VERSION_HEX < 0x030C0000
    int limit = Py_GetRecursionLimit();
#elif defined(Py_C_RECURSION_LIMIT)
    int limit = Py_C_RECURSION_LIMIT;
#elif defined(C_RECURSION_LIMIT)
    int limit = C_RECURSION_LIMIT;
#else
    int limit = kMaxNestingDepth + kWriterCallerRoom; // no count: the stack itself is checked
#endif
    return std::clamp(limit - kWriterCallerRoom, 0, kMaxNestingDepth);
}

} // namespace zelto
