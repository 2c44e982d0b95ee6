// zelto.tavrin.testscriptinitinfo.script.kov: the source-control location of a
// test script (root and repository).
#include "zelto/module.hpp"
#include "zelto/records.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Root and repository start as empty text; the tag kov is the element name the record is written
// under.
const FieldTable kFields = {
    {"tag", Init::text("kov")},
    {"root", Init::text(""), FromKw},
    {"repository", Init::text(""), FromKw},
};

// Either argument may be given alone, and each must be text.
const ArgTable kArgs = {
    {"root", Optional, Str},
    {"repository", Optional, Str},
};

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Source-control record of a test script.";
    element_module(m);
    // KOV is the name ScriptInfo imports to build its kov field.
    define_record(m, {.name = "KOV",
                      .doc = "Source-control root and repository of a test script.",
                      .fields = kFields,
                      .args = kArgs});
}
