// zelto.tavrin.ruv.moxu: records of a distributed device emulation.
#include "zelto/module.hpp"

ZELTO_MODULE(m) {
    m.doc() = "Records of a distributed device emulation.";
}
