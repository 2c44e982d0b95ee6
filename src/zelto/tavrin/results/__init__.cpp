// zelto.tavrin.results: result-summary records of the report.
#include "zelto/module.hpp"

ZELTO_MODULE(m) {
    m.doc() = "Result-summary records of the report.";
}
