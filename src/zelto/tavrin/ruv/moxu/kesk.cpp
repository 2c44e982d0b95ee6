// zelto.tavrin.ruv.moxu.kesk: one section of a distributed device emulation.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Every KESK starts with tag "kesk", a new object of the bound Image class, and empty option and
// time-out texts.
const FieldTable kKeskFields = {
    {"tag", Init::text("kesk")},
    {"image", Init::make("Image")},
    {"options", Init::text("")},
    {"timeout", Init::text("")},
};

// Takes no arguments, so callers fill in options and timeout after construction.
void kesk_init(py::object self) {
    init_fields(self, kKeskFields);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Section of a distributed device emulation.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    // The "Image" name used in kKeskFields is bound here, before the class is built.
    bind_from(m, "zelto.tavrin.infra", {"Image"});
    ClassBuilder(m, "KESK", {Pellinor}, "A distributed emulation section: image, options, time-out.")
        .init(&kesk_init);
}
