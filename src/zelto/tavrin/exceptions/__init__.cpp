// zelto.tavrin.exceptions: faults and validation errors.
#include "zelto/module.hpp"

ZELTO_MODULE(m) {
    m.doc() = "Faults and validation errors of the report service.";
}
