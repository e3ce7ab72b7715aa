#pragma once
// The one place the binding layer includes the interpreter's headers.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/runtime/compat.hpp"
