// Tables whose Python objects are built once, when their extension module loads.
//
// A table registers itself when it is constructed (static initialisation: C++
// only, no Python). The module entry (ZELTO_MODULE) prepares every table of its
// extension before the module's body runs, so no call ever builds one.
#pragma once

namespace zelto {

class Prepared {
  public:
    Prepared();
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    // Builds the table's Python objects (called once, with the interpreter lock held).
    virtual void prepare() = 0;

  protected:
    ~Prepared() = default;
};

// Prepares every table of this extension not prepared yet.
void prepare_tables();

} // namespace zelto
