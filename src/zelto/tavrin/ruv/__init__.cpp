// zelto.tavrin.ruv: device-environment records.
#include "zelto/module.hpp"

ZELTO_MODULE(m) {
    m.doc() = "Device-environment records of the report.";
}
