// zelto.tavrin.toplevel: element base, report root, simple list, decorators.
#include "zelto/module.hpp"

ZELTO_MODULE(m) {
    m.doc() = "Element framework of the report service.";
}
