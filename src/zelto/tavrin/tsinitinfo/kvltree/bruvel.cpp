// zelto.tavrin.tsinitinfo.kvltree.bruvel: one package of the test
// infrastructure (name and version).
#include "zelto/module.hpp"
#include "zelto/records.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// The tag is fixed to "package"; name and version start as None and carry FromKw, which tag does
// not.
const FieldTable kFields = {
    {"tag", Init::text("package")},
    {"name", Init::none(), FromKw},
    {"version", Init::none(), FromKw},
};

// Both members are optional texts, so a package record can be built with neither, one or both of
// them.
const ArgTable kArgs = {
    {"name", Optional, Str},
    {"version", Optional, Str},
};

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Package record of the test infrastructure.";
    element_module(m);
    define_record(m, {.name = "Bruvel",
                      .doc = "A package of the test infrastructure: name and version.",
                      .fields = kFields,
                      .args = kArgs});
}
