// zelto.tavrin.dalm.norvik: the outcome of posting results to the
// test-management system.
#include "zelto/module.hpp"
#include "zelto/records.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// The tag is always "post". The other three fields take a given keyword or start at these
// defaults, so `error` is None until a string is set.
const FieldTable kFields = {
    {"tag", Init::text("post")},
    {"status", Init::text(""), FromKw},
    {"cmd", Init::text(""), FromKw},
    {"error", Init::none(), FromKw},
};

const ArgTable kArgs = {
    {"status", Optional, Str},
    {"cmd", Optional, Str},
    {"error", Optional, Str},
};

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Post record of the test-management information.";
    element_module(m);
    define_record(m, {.name = "Norvik",
                      .doc = "Status, command and error of a post to test management.",
                      .fields = kFields,
                      .args = kArgs});
}
