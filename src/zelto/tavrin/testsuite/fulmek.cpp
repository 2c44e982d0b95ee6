// zelto.tavrin.testsuite.fulmek: when and by which signal a test suite was aborted.
#include "zelto/module.hpp"
#include "zelto/records.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// The tag is abort, so the suite's abort record is written as an abort element; time and type
// start empty.
const FieldTable kFields = {
    {"tag", Init::text("abort")},
    {"time", Init::text("")},
    {"type", Init::text("")},
};

const ArgTable kArgs = {
    {"time", Optional, Str},
    {"type", Optional, Str},
};

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Abort record of a test suite.";
    element_module(m);
    // The constructor takes no keywords: TestSuite.set_record builds an empty record and then
    // passes the members through set_args_from.
    define_record(m, {.name = "Fulmek",
                      .doc = "Time and signal of a test-suite abort.",
                      .fields = kFields,
                      .args = kArgs,
                      .init_takes_kwargs = false});
}
