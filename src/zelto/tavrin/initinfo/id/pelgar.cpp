// zelto.tavrin.initinfo.id.pelgar: the test-management identifiers of a test.
#include "zelto/module.hpp"
#include "zelto/records.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Every new record starts with the tag "dalm" and with both the case id and the config id set to
// None, so a record whose ids were never given still has both fields.
const FieldTable kFields = {
    {"tag", Init::text("dalm")},
    {"case", Init::none()},
    {"config", Init::none()},
};

const ArgTable kArgs = {
    {"case", Optional, Str},
    {"config", Optional, Str},
};

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-management identifiers of a test.";
    element_module(m);
    // The constructor takes no keyword values: Id's set_args builds this record with no arguments
    // and then hands it the dalm dictionary it received.
    define_record(m, {.name = "Pelgar",
                      .doc = "Case id and configuration id of a test in test management.",
                      .fields = kFields,
                      .args = kArgs,
                      .init_takes_kwargs = false});
}
