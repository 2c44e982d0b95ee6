// zelto.tavrin.results.tallox: eight counts of a run, as its holder gives them.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Each of the eight counts starts as empty text rather than the number zero, so a count that was
// never given reads as "" and not as 0; nothing in this module fills them in.
void tallox_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("tallox"));
    for (const char* n :
         {"NumAbort", "NumPass", "NumBlock", "NumSkip", "NumPauses", "NumCleans", "NumReloads", "NumCrashes"})
        py::setattr(self, n, py::str(""));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Result-summary counts record.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    ClassBuilder(m, "Tallox", {Pellinor},
                 "Counts of aborts, passes, blocks, skips, pauses, cleans, reloads, crashes.")
        .init(&tallox_init);
}
