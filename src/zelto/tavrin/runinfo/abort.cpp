// zelto.tavrin.runinfo.abort: one abort entry of a run information record.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/fields.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const FieldTable kAbortFields = {
    {"tag", Init::text("abort")},
    {"starttime", Init::now()},
    {"condition", Init::text(""), FromKw},
    {"abortfile", Init::text(""), FromKw},
};

void abort_init(py::object self, py::kwargs kw) { init_fields(self, kAbortFields, kw); }

// Copies without checking; the first call starts the entry.
void abort_set_args(py::object self, py::kwargs kw) {
    copy_present(self, kw, {"condition", "abortfile"});
    if (!truthy(self.attr("isstarted")()))
        self.attr("start")();
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Abort entry of a run information record.";
    bind_from(m, "zelto.tavrin.toplevel.pellinor", {"Pellinor"});
    bind_from(m, "zelto.utils.utils", {"get_time"});
    ClassBuilder(m, "Abort", {m.attr("Pellinor")}, "When an abort was recorded, its condition and its abort file.")
        .init(&abort_init)
        .method("set_args", &abort_set_args);
}
