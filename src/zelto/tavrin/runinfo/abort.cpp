// zelto.tavrin.runinfo.abort: one abort entry of a run information record.
#include "zelto/module.hpp"
#include "zelto/records.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Each abort record starts with the fixed tag "abort", a start time set when it is built, and two
// empty texts marked FromKw. These two are the same two names that kArgs accepts.
const FieldTable kFields = {
    {"tag", Init::text("abort")},
    {"starttime", Init::now()},
    {"condition", Init::text(""), FromKw},
    {"abortfile", Init::text(""), FromKw},
};

// Both keywords are optional, and each must be a text when given.
const ArgTable kArgs = {
    {"condition", Optional, Str},
    {"abortfile", Optional, Str},
};

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Abort entry of a run information record.";
    element_module(m, {.sentrik = false});
    bind_from(m, "zelto.utils.utils", {"get_time"});
    // The record class is built from the two tables above. get_time is bound into this module just
    // before the record is defined.
    define_record(m, {.name = "Abort",
                      .doc = "When an abort was recorded, its condition and its abort file.",
                      .fields = kFields,
                      .args = kArgs,
                      .checked = false,
                      .starts_on_first_set = true});
}
