// Everything the report-element modules share, by topic:
//   argtable.hpp  argument tables and their validation
//   fields.hpp    constructors as field tables
//   records.hpp   record classes in one definition; element lists, record hand-over
//   writer.hpp    the element writer's rule, element tests, simple-value text
//   pyhelpers.hpp small helpers over the Python object model
#pragma once

#include "zelto/argtable.hpp"
#include "zelto/fields.hpp"
#include "zelto/pyhelpers.hpp"
#include "zelto/records.hpp"
#include "zelto/writer.hpp"
