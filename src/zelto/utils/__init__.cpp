// zelto.utils: family utilities package.
#include "zelto/module.hpp"

ZELTO_MODULE(m) {
    m.doc() = "Product-family utilities.";
}
