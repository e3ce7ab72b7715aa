#pragma once
// NumPy's C API with one shared table pointer for the whole binding layer;
// numpy.cpp defines it and fills it from the capsule. Every includer, numpy.cpp
// too, sees the declarations only, so the table is defined once whichever
// sources share a translation unit and in whatever order.
#include "py/runtime/python.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL venlora_PyArray_API
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>
