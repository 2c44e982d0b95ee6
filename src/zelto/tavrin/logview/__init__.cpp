// zelto.tavrin.logview: the HTML log view of a test suite. The maker is the
// sub-module wendrel; its template sits in the folder "templates" beside this
// module, where the template loader looks for it.
#include "zelto/module.hpp"

ZELTO_MODULE(m) {
    m.doc() = "HTML log view of a test suite (maker: zelto.tavrin.logview.wendrel).";
}
