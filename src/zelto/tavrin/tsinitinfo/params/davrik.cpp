// zelto.tavrin.tsinitinfo.params.davrik: the limits of a test suite (maximum
// number of errors and of forked jobs).
#include "zelto/module.hpp"
#include "zelto/records.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const FieldTable kFields = {
    {"tag", Init::text("max")},
    {"errors", Init::num(10), FromKw},
    {"jobs", Init::num(-1), FromKw},
};

const ArgTable kArgs = {
    {"errors", Optional, Int},
    {"jobs", Optional, Int},
};

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Error and job limits of a test suite.";
    element_module(m);
    define_record(m, {.name = "Davrik",
                      .doc = "Maximum number of errors and of jobs of a test suite.",
                      .fields = kFields,
                      .args = kArgs});
}
