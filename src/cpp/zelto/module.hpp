// Entry point of every extension module of the package.
//
// The build passes ZELTO_MODULE_LEAF (last component of the dotted name, which
// names the init symbol) and ZELTO_MODULE_NAME (the full dotted name).
#pragma once

#include <pybind11/pybind11.h>

#include "zelto/classbuilder.hpp"
#include "zelto/pyhelpers.hpp"

#define ZELTO_MODULE(m) PYBIND11_MODULE(ZELTO_MODULE_LEAF, m)
