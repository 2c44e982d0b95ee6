// No cyclic garbage-collector pass while a report is built and printed.
#pragma once

#include <Python.h>

namespace zelto {

// Disables the cyclic garbage collector for its lifetime and restores the
// state it found, also when an error unwinds: nested pauses leave it off until
// the outermost ends, and a collector that was off stays off.
class GcPause {
  public:
    GcPause() : was_enabled_(PyGC_Disable()) {}
    ~GcPause() {
        if (was_enabled_)
            PyGC_Enable();
    }
    GcPause(const GcPause&) = delete;
    GcPause& operator=(const GcPause&) = delete;

  private:
    int was_enabled_;
};

} // namespace zelto
